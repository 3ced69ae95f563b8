// The message queue of the GUI thread: messages that handlers post are
// handed out in posting order, and whatever is still waiting when a
// dispatch ends has the wake-up descriptor readable, which a toolkit loop
// relies on to come back.
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <vector>

namespace {
// Posts itself again until its count runs out, noting each message.
class Chain : public MessageTarget {
public:
    std::vector<intptr_t> seen;
    void OnMessage(uint32_t, uintptr_t, intptr_t left) override {
        seen.push_back(left);
        if (left > 0)
            PostMessage(TargetId(), 1, 0, left - 1);
    }
};

bool WakeReadable() {
    pollfd p{message_loop::WakeDescriptor(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}
}  // namespace

TEST(MessageLoopTest, MessagesPostedWhileDispatchingAreHandedOutAndSignalledWhenLeft) {
    message_loop::DispatchPendingMessages();
    Chain chain;
    PostMessage(chain.TargetId(), 1, 0, 100);
    std::size_t handed = 0;
    for (int i = 0; i < 200 && chain.seen.size() < 101; ++i) {
        handed += message_loop::DispatchPendingMessages();
        // Messages still waiting: the descriptor says so; none: it is quiet.
        EXPECT_EQ(WakeReadable(), message_loop::PendingMessageCount() > 0) << "after " << chain.seen.size();
    }
    ASSERT_EQ(chain.seen.size(), 101u);
    EXPECT_EQ(handed, 101u);
    for (std::size_t i = 0; i < chain.seen.size(); ++i)
        EXPECT_EQ(chain.seen[i], static_cast<intptr_t>(100 - i));
    EXPECT_FALSE(WakeReadable());
}
