// The scripted window layer: the dialog contract, the faults it records for
// a test that scripts the wrong thing, and misuse of controls.
#include <gtest/gtest.h>

#include "admin/resource_folder.h"
#include "admin/scripted/scripted_window_layer.h"
#include "admin/tests/dialog_contract.h"
#include "platform/tests/temp_dir.h"
#include "platform/xmsg.h"

namespace {
namespace dc = dialog_contract;

class ScriptedLayerTest : public ::testing::Test {
protected:
    void SetUp() override { OverrideResourceFolder(VELMOR_TEST_RESOURCES "/"); }
    void TearDown() override { OverrideResourceFolder(""); }

    ScriptedWindowLayer layer;
};

TEST_F(ScriptedLayerTest, RunsTheDialogContract) {
    dc::Handler handler;
    layer.ScriptDialog(dc::kDialog, [](ScriptedDialog &d) {
        EXPECT_THROW(d.Click(dc::kGo), xmsg);  // disabled until a data source is chosen
        d.Choose(dc::kCombo, 1);
        d.Click(dc::kGo);
        d.Choose(dc::kList, 0);
        d.Type(dc::kEdit, "refuse");
        EXPECT_FALSE(d.PressOk());
        EXPECT_FALSE(d.Closed());
        d.Type(dc::kEdit, "fine");
        EXPECT_TRUE(d.PressOk());
    });
    EXPECT_EQ(layer.RunDialog(dc::kDialog, handler), DialogResult::Ok);
    EXPECT_EQ(handler.log, dc::kExpectedLog);
    EXPECT_TRUE(layer.Faults().empty());
}

TEST_F(ScriptedLayerTest, HandlerExceptionLeavesRunDialog) {
    dc::Handler handler;
    layer.ScriptDialog(dc::kDialog, [](ScriptedDialog &d) { d.Click(dc::kFail); });
    try {
        layer.RunDialog(dc::kDialog, handler);
        FAIL() << "the handler's exception did not pass";
    } catch (const xmsg &e) {
        EXPECT_STREQ(e.what(), "the Fail button failed");
    }
}

TEST_F(ScriptedLayerTest, ControlMisuseIsAnError) {
    dc::Handler handler;
    layer.ScriptDialog(dc::kDialog, [](ScriptedDialog &d) {
        EXPECT_THROW(d.GetText(999), xmsg);                   // not in the resource
        EXPECT_THROW(d.AddItem(dc::kEdit, "x"), xmsg);        // an edit has no items
        EXPECT_THROW(d.Selections(dc::kList), xmsg);          // single-selection list
        EXPECT_THROW(d.SelectRange(dc::kList, 0, 1, true), xmsg);
        EXPECT_THROW(d.ChooseItems(dc::kList, {0, 1}), xmsg);
        EXPECT_THROW(d.Choose(dc::kList, 2), xmsg);           // no third item
        EXPECT_THROW(d.SetSelection(dc::kCombo, 5), xmsg);
        d.Type(dc::kCombo, std::string(40, 'd'));             // typing stops at the limit
        EXPECT_EQ(d.GetText(dc::kCombo), std::string(31, 'd'));
        d.ChooseItems(dc::kMultiList, {2});
        EXPECT_EQ(d.Selections(dc::kMultiList), std::vector<int>{2});
        d.PressCancel();
        EXPECT_THROW(d.PressOk(), xmsg);
    });
    EXPECT_EQ(layer.RunDialog(dc::kDialog, handler), DialogResult::Cancel);
    EXPECT_EQ(handler.log.back(), "choice 109");
}

TEST_F(ScriptedLayerTest, WrongScriptsAreFaults) {
    dc::Handler handler;
    std::string text = "keep";
    // Nothing queued: Cancel, NO, and a fault each.
    EXPECT_FALSE(layer.InputText("Dump", "Data source:", text, 32));
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(layer.AskYesNo("Drop", "Drop it?"));
    EXPECT_EQ(layer.RunDialog(dc::kDialog, handler), DialogResult::Cancel);
    EXPECT_EQ(layer.Faults().size(), 3u);

    // Answers of the wrong kind or for another dialog, an answer the buffer
    // cannot hold, a script that leaves its dialog open.
    layer.AnswerYesNo(true);
    FileOpenRecord record;
    EXPECT_FALSE(layer.OpenFile(record));  // the YES stays queued for the question
    EXPECT_TRUE(layer.AskYesNo("Drop", "Drop it?"));
    layer.ScriptDialog(510, [](ScriptedDialog &) {});
    EXPECT_EQ(layer.RunDialog(dc::kDialog, handler), DialogResult::Cancel);
    layer.AnswerInput(std::string(32, 'n'));
    EXPECT_FALSE(layer.InputText("Dump", "Data source:", text, 32));
    layer.ScriptDialog(dc::kDialog, [](ScriptedDialog &) {});
    EXPECT_EQ(layer.RunDialog(dc::kDialog, handler), DialogResult::Cancel);
    EXPECT_EQ(layer.Faults().size(), 7u);

    layer.AnswerInput(std::string(31, 'y'));
    EXPECT_TRUE(layer.InputText("Dump", "Data source:", text, 32));
    EXPECT_EQ(text, std::string(31, 'y'));
    record.fileName = "old.dmp";
    layer.AnswerFile("/tmp/new.dmp");
    EXPECT_TRUE(layer.OpenFile(record));
    EXPECT_EQ(record.fileName, "/tmp/new.dmp");
    EXPECT_EQ(layer.Faults().size(), 7u);
}

TEST_F(ScriptedLayerTest, MissingResourceIsAnError) {
    dc::Handler handler;
    EXPECT_THROW(layer.RunDialog(901, handler), xmsg);
    OverrideResourceFolder("");
    EXPECT_THROW(layer.RunDialog(dc::kDialog, handler), xmsg);  // not among the tool's own
}
// The default extension completes a name the operator typed, never a file
// that exists as picked: a dump saved as "backup" reloads from "backup".
TEST_F(ScriptedLayerTest, DefaultExtensionNeverRenamesThePickedFile) {
    TempDir dir;
    dir.Write("backup", "x");
    dir.Write("orders.dmp", "x");
    const struct {
        std::string answer, ext, want;
    } cases[] = {
        {dir / "backup", "dmp", dir / "backup"},
        {dir / "new", "dmp", dir / "new.dmp"},
        {dir / "orders.dmp", "dmp", dir / "orders.dmp"},
        {dir / "notes.txt", "dmp", dir / "notes.txt"},
        {dir / ".hidden", "dmp", dir / ".hidden.dmp"},
        {dir / "new", "", dir / "new"},
    };
    for (const auto &c : cases) {
        FileOpenRecord record;
        record.defaultExt = c.ext;
        layer.AnswerFile(c.answer);
        EXPECT_TRUE(layer.OpenFile(record)) << c.answer;
        EXPECT_EQ(record.fileName, c.want);
    }
    FileOpenRecord record;
    record.defaultExt = "dmp";
    EXPECT_EQ(WithDefaultExtension(record, "a.b/c"), "a.b/c.dmp");
    EXPECT_TRUE(layer.Faults().empty());
}
}  // namespace
