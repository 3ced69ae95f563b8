#include "admin/resource_folder.h"

#include <sys/stat.h>

#include "core/win_helpers.h"
#include "platform/xmsg.h"

namespace {
// A folder counts as the share folder when it holds the dialog resources.
bool HoldsResources(const std::string &folder) {
    struct stat st;
    return !folder.empty() && stat((folder + "dialogs").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FindResourceFolder() {
    std::string installed = ShareDirectory();
    if (HoldsResources(installed))
        return installed;
#ifdef VELMOR_SOURCE_SHARE_DIR
    // Programs and tests run from the build tree read the source tree's copy,
    // so an edited resource takes effect without an install step.
    std::string source = VELMOR_SOURCE_SHARE_DIR "/";
    if (HoldsResources(source))
        return source;
#endif
    VTHROW(xmsg("The tool's resource folder was not found (looked for " + installed + ")."));
}
}  // namespace

namespace {
std::string &Override() {
    static std::string folder;
    return folder;
}
}  // namespace

const std::string &ResourceFolder() {
    if (!Override().empty())
        return Override();
    static const std::string folder = FindResourceFolder();
    return folder;
}

void OverrideResourceFolder(std::string folder) { Override() = std::move(folder); }

std::string DialogResourcePath(int id) { return ResourceFolder() + "dialogs/" + std::to_string(id) + ".xrc"; }

std::string BitmapResourcePath(int id) { return ResourceFolder() + "bitmaps/" + std::to_string(id) + ".xpm"; }

std::string IconResourcePath(const std::string &name) { return ResourceFolder() + "icons/" + name + ".xpm"; }
