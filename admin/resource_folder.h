// Where the tool's read-only resources live: dialog resources (XRC files
// named by their resource numbers), button glyphs and icons.
#pragma once

#include <string>

// The share folder, ending in '/': <prefix>/share/velmordb/ beside an
// installed program, else the source tree's share/ folder when the program
// runs from its build tree. Raises xmsg when neither holds the resources.
const std::string &ResourceFolder();
// Points ResourceFolder at another folder (ending in '/'), for tests that
// bring resources of their own; an empty folder goes back to the search.
void OverrideResourceFolder(std::string folder);

// The file of dialog resource `id`: <share>/dialogs/<id>.xrc.
std::string DialogResourcePath(int id);
// The glyph of command `id`: <share>/bitmaps/<id>.xpm.
std::string BitmapResourcePath(int id);
// A named icon: <share>/icons/<name>.xpm.
std::string IconResourcePath(const std::string &name);
