// The main window's commands on the scripted window layer.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>

#include "admin/db_edit_window.h"
#include "admin/scripted/scripted_window_layer.h"
#include "platform/message_box.h"
#include "core/win_helpers.h"
#include "platform/xmsg.h"

namespace {
class DbEditWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(layer.Faults().empty()) << ::testing::PrintToString(layer.Faults());
        EXPECT_EQ(layer.PendingAnswers(), 0u);
    }

    ScriptedWindowLayer layer;
    DbEditWindow window{layer};
};

// Every command id reaches its own handler: with nothing answered, each
// command shows something first that no other command shows, and a command
// whose code is not in this build says so by its name.
TEST(DbEditWindowRouting, EveryCommandIdReachesItsOwnHandler) {
    std::set<std::string> firsts;
    for (const CommandInfo &c : kCommands) {
        SCOPED_TRACE(c.shortHint);
        ScriptedWindowLayer layer;  // answers nothing: dialogs are cancelled
        DbEditWindow window(layer);
        window.SetStatusTarget(&layer);
        EXPECT_TRUE(window.RunCommand(int(c.id)));
        ASSERT_FALSE(layer.ShownItems().empty());
        const Shown &first = layer.ShownItems().front();
        if (first.kind == ShownKind::Message && first.text.find("not available yet") != std::string::npos) {
            EXPECT_EQ(first.text, "The command \"" + std::string(c.shortHint) + "\" is not available yet.");
        }
        if (c.id == CommandId::About) {
            EXPECT_EQ(first.kind, ShownKind::Dialog);
            EXPECT_EQ(first.caption, "510");
        }
        firsts.insert(std::to_string(int(first.kind)) + "|" + first.caption + "|" + first.text);
    }
    EXPECT_EQ(firsts.size(), kCommands.size());
    ScriptedWindowLayer layer;
    DbEditWindow window(layer);
    EXPECT_FALSE(window.RunCommand(4711));
    EXPECT_TRUE(layer.ShownItems().empty());
}

TEST_F(DbEditWindowTest, AboutBoxShowsTheVersion) {
    layer.ScriptDialog(int(DialogId::About), [](ScriptedDialog &d) {
        EXPECT_EQ(d.GetText(kAboutVersionText).rfind("Version ", 0), 0u);
        EXPECT_TRUE(d.PressOk());
    });
    window.OnAbout();
    ASSERT_NE(layer.LastDialog(), nullptr);
    EXPECT_EQ(layer.LastDialog()->Result(), DialogResult::Ok);
}

TEST_F(DbEditWindowTest, StatusLinesShowAtOnceAndValuesStayLiteral) {
    window.SetStatusTarget(&layer);
    DbEditWindow::SetStatusText(window.StatusTarget(), "Dumping %s: row %d of %d", "orders", 3, 10);
    DbEditWindow::SetStatusText(window.StatusTarget(), "Table %s", "100%s%n%d");
    std::string big(10000, 'x');
    DbEditWindow::SetStatusText(window.StatusTarget(), "%s", big.c_str());
    EXPECT_EQ(layer.StatusLines(),
              (std::vector<std::string>{"Dumping orders: row 3 of 10", "Table 100%s%n%d", big}));
    // No target (a reload run without a window) shows nothing and does not fail.
    DbEditWindow::SetStatusText(nullptr, "%s", "ignored");
    EXPECT_EQ(layer.StatusLines().size(), 3u);
}

// What leaves a command (here raised by the operator's side of the about
// box) is reported in a message box naming the command and the failure, and
// the next command runs as usual.
TEST_F(DbEditWindowTest, WhatLeavesACommandIsReportedAndTheNextCommandRuns) {
    struct Case {
        std::function<void()> raise;
        std::string text;
    };
    const Case cases[] = {
        {[] { VTHROW(xmsg("disk full")); }, "About failed: disk full"},
        {[] { throw std::bad_alloc(); }, "About failed: out of memory"},
        {[] { throw OutOfMemory("out of memory: 64 bytes cannot be allocated", 64); },
         "About failed: out of memory: 64 bytes cannot be allocated"},
        {[] { throw std::runtime_error("bad state"); }, "About failed: bad state"},
        {[] { throw 42; }, "About failed: an unknown exception"},
    };
    // The operator reads the sentence alone, in an error box and on the
    // status line, which must not go on naming the step that failed; where
    // it was thrown goes to the trace.
    window.SetStatusTarget(&layer);
    for (const Case &c : cases) {
        layer.ScriptDialog(int(DialogId::About), [&](ScriptedDialog &) {
            window.SetStatusText(&layer, "Rebuilding the record keys of NoSuchDsn");
            c.raise();
        });
        EXPECT_TRUE(window.RunCommand(int(CommandId::About)));
        ASSERT_FALSE(layer.Messages().empty());
        EXPECT_EQ(layer.Messages().back(), c.text);
        EXPECT_TRUE(layer.ShownItems().back().error);
        EXPECT_EQ(layer.ShownItems().back().caption, kMessageBoxCaption);
        EXPECT_EQ(layer.StatusLines().back(), c.text);
    }

    layer.ScriptDialog(int(DialogId::About), [](ScriptedDialog &d) { d.PressOk(); });
    EXPECT_TRUE(window.RunCommand(int(CommandId::About)));
    EXPECT_EQ(layer.LastDialog()->Result(), DialogResult::Ok);
}

// A close asked for while a command other than a reload runs: the window
// stays, the operator is asked whether to close once the command has ended,
// and nothing is asked to stop.
TEST_F(DbEditWindowTest, ACloseDuringACommandWaitsForItsEnd) {
    for (bool yes : {false, true}) {
        DbEditWindow w(layer);
        layer.ScriptDialog(int(DialogId::About), [&](ScriptedDialog &d) {
            EXPECT_TRUE(w.Busy());
            EXPECT_FALSE(w.CloseRequested());
            d.PressOk();
        });
        layer.AnswerYesNo(yes);
        EXPECT_TRUE(w.RunCommand(int(CommandId::About)));
        EXPECT_EQ(w.ClosePending(), yes);
        EXPECT_FALSE(w.StopRequested());
        EXPECT_FALSE(w.Busy());
        EXPECT_FALSE(layer.Busy());
        EXPECT_NE(layer.Texts(ShownKind::Question).back().find("\"About\" is running"), std::string::npos);
    }
}

// A message box that itself fails while reporting does not escape either.
TEST_F(DbEditWindowTest, AFailingReportDoesNotEscape) {
    struct BrokenLayer : ScriptedWindowLayer {
        void ShowMessage(std::string_view, std::string_view) override { throw std::runtime_error("no display"); }
        void ShowError(std::string_view, std::string_view) override { throw std::runtime_error("no display"); }
    };
    BrokenLayer broken;
    DbEditWindow w(broken);
    EXPECT_NO_THROW(w.RunCommand(int(CommandId::Dump)));
}

TEST_F(DbEditWindowTest, PlatformMessageBoxesGoThroughTheLayer) {
    layer.AnswerYesNo(true);
    layer.AnswerYesNo(false);
    EXPECT_EQ(ShowMessageBox("Drop", "Drop table orders?", MessageBoxStyle::YesNo), MessageBoxResult::Yes);
    EXPECT_EQ(ShowMessageBox("Drop", "Drop table items?", MessageBoxStyle::YesNo), MessageBoxResult::No);
    EXPECT_EQ(ShowMessageBox("Done", std::string(10000, 'y')), MessageBoxResult::Ok);
    ASSERT_EQ(layer.ShownItems().size(), 3u);
    EXPECT_EQ(layer.ShownItems()[0].kind, ShownKind::Question);
    EXPECT_EQ(layer.ShownItems()[0].text, "Drop table orders?");
    EXPECT_EQ(layer.Messages(), std::vector<std::string>{std::string(10000, 'y')});
}
}  // namespace
