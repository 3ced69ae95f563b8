// The tool's own resources in the share folder: every dialog resource is
// found by its number, and no label carries an underscore that XRC would
// turn into a mnemonic (a literal one is written "__").
#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/commands.h"
#include "admin/resource_folder.h"
#include "admin/scripted/scripted_window_layer.h"

namespace {
// Lists the .xrc files in the dialogs folder. A folder that cannot be opened gives an empty list,
// which the test below refuses.
std::vector<std::string> DialogFiles() {
    std::vector<std::string> names;
    std::string folder = ResourceFolder() + "dialogs";
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xrc") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Returns the whole file as text, or an empty string if it cannot be opened.
std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Underscores inside a word ("record_key") are identifiers, never mnemonics.
std::vector<std::string> MidWordUnderscores(const std::string &xrc) {
    std::vector<std::string> bad;
    for (size_t at = xrc.find("<label>"); at != std::string::npos; at = xrc.find("<label>", at + 1)) {
        // 7 is the length of "<label>".
        size_t begin = at + 7, end = xrc.find("</label>", begin);
        std::string label = xrc.substr(begin, end - begin);
        // Starts at the second character, so a leading underscore as in "_Browse" is accepted as a
        // mnemonic.
        for (size_t i = 1; i < label.size(); ++i) {
            if (label[i] != '_')
                continue;
            // A doubled underscore is a literal one. Both characters are stepped over, so the
            // second is not judged by itself.
            if (i + 1 < label.size() && label[i + 1] == '_') {
                ++i;
                continue;
            }
            // In "record_key" the underscore follows the letter d, so the label is reported. After
            // a space, as in "Save _As", it is a mnemonic.
            if (std::isalnum(static_cast<unsigned char>(label[i - 1])))
                bad.push_back(label);
        }
    }
    return bad;
}

TEST(ShareResources, DialogsLoadByTheirNumbersAndLabelsEscapeUnderscores) {
    std::vector<std::string> files = DialogFiles();
    ASSERT_FALSE(files.empty()) << ResourceFolder();
    bool sawAbout = false;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        int id = std::stoi(file);
        // stoi stops at the first character that is no digit, so a name such as "0505.xrc" or
        // "505b.xrc" is caught only by this comparison.
        EXPECT_EQ(file, std::to_string(id) + ".xrc");
        sawAbout |= id == int(DialogId::About);
        DialogHandler plain;
        // Constructing the dialog loads its resource, so a file that cannot be loaded fails here.
        EXPECT_NO_THROW(ScriptedDialog(id, DialogResourcePath(id), plain));
        EXPECT_EQ(MidWordUnderscores(Read(DialogResourcePath(id))), std::vector<std::string>{});
    }
    EXPECT_TRUE(sawAbout);
    // Tests the helper itself, since one that never found anything would let every file pass.
    EXPECT_EQ(MidWordUnderscores("<label>record_key</label><label>a__b</label><label>_Browse</label>"),
              std::vector<std::string>{"record_key"});
}

TEST(ShareResources, GlyphsAndIconExist) {
    for (CommandId id : kControlBarButtons)
        EXPECT_TRUE(std::ifstream(BitmapResourcePath(int(id))).good()) << BitmapResourcePath(int(id));
    EXPECT_TRUE(std::ifstream(IconResourcePath("velmordb")).good());
}
}  // namespace
