/*
 * Checks the two replaceable outputs, message boxes and debug text. By default both write to
 * stderr, and a box is answered without waiting for anyone. A scoped object installs a callback in
 * their place and its end brings the default back, so each test checks the output both with and
 * without a replacement or reads what the default printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/message_box.h"

TEST(MessageBoxSink, DefaultAnswersOkAndNoWithoutWaiting) {
    testing::internal::CaptureStderr();
    // "% d" would be a conversion in a printf format, so the text must be printed as data.
    EXPECT_EQ(ShowMessageBox("Cap", "100% done", MessageBoxStyle::Ok), MessageBoxResult::Ok);
    EXPECT_EQ(ShowMessageBox("Cap", "Drop it?", MessageBoxStyle::YesNo), MessageBoxResult::No);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Cap] 100% done"), std::string::npos);
    EXPECT_NE(err.find("Drop it?"), std::string::npos);
}

TEST(MessageBoxSink, ReplacedSinkSeesWholeRequestAndIsRestored) {
    std::vector<MessageBoxRequest> seen;
    int owner = 0;
    {
        ScopedMessageBoxSink scoped([&](const MessageBoxRequest &r) {
            // The request is copied because it is examined after the call has returned.
            seen.push_back(r);
            return MessageBoxResult::Yes;
        });
        std::string longText(10000, 'x');
        EXPECT_EQ(ShowMessageBox("C", longText, MessageBoxStyle::YesNo, &owner), MessageBoxResult::Yes);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.size(), 10000u);
    EXPECT_EQ(seen[0].owner, &owner);
    EXPECT_EQ(seen[0].style, MessageBoxStyle::YesNo);
    testing::internal::CaptureStderr();
    // The answer No shows that the default is back, since the replaced sink said Yes.
    EXPECT_EQ(ShowMessageBox("C", "q", MessageBoxStyle::YesNo), MessageBoxResult::No);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen.size(), 1u);
}

TEST(DebugOutputSink, ReplacedSinkGetsTextVerbatim) {
    std::string got;
    {
        ScopedDebugOutputSink scoped([&](std::string_view t) { got.append(t); });
        DebugOutput("a%sb");
        DebugOutput(std::string_view("c\0d", 3));
    }
    // Four bytes from the first call and three from the second. The length keeps the zero byte in
    // the expected text, and "%s" arrives unformatted.
    EXPECT_EQ(got, std::string("a%sbc\0d", 7));
    testing::internal::CaptureStderr();
    DebugOutput("to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr");
}
