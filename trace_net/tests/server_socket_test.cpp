#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/message_loop.h"
#include "trace_net/server_socket.h"
#include "trace_net/tests/echo_server.h"
#include "trace_net/tests/loopback.h"

namespace {
using message_loop::Pump;
using message_loop::PumpUntil;

// A pointer to a derived class's member does not convert to a base member pointer by itself, hence
// the cast. The result may only be called on an object that really is an EchoConnection.
ServerSocket::Task MarkTask() { return static_cast<ServerSocket::Task>(&EchoConnection::Mark); }

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sockets_ = std::make_unique<SocketInit>();
        server_ = std::make_unique<ServerStartup>();
    }
    // The order matters: the server goes first, then messages it left behind are dispatched while
    // the socket layer still exists, and the socket layer goes last.
    void TearDown() override {
        server_.reset();
        message_loop::DispatchPendingMessages();
        sockets_.reset();
    }
    // Runs a task straight from the dispatcher without the message loop, so posted messages stay
    // pending and can be counted.
    static void RunOne() { ServerStartup::Dispatcher()->RunNextTask(); }
    static std::size_t Queued() { return ServerSocket::Queue()->connections.size(); }
    // Gives an unwanted event or task time to appear before a test checks that nothing happened.
    void Settle() {
        for (int i = 0; i < 10; ++i)
            Pump(5);
    }

    std::unique_ptr<SocketInit> sockets_;
    std::unique_ptr<ServerStartup> server_;
};
}  // namespace

TEST_F(ServerTest, TwoTasksQueueAnIdleConnectionOnce) {
    auto *c = new EchoConnection(64);
    EXPECT_EQ(c->GetState(), ServerSocket::State::Idle);
    c->AddTask(MarkTask());
    c->AddTask(MarkTask());
    // Each AddTask posted a message, but the connection stands in the queue once however many
    // tasks it holds.
    EXPECT_EQ(message_loop::PendingMessageCount(), 2u);
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(c->GetState(), ServerSocket::State::Queued);
    RunOne();
    EXPECT_EQ(c->marks, 1);
    EXPECT_EQ(Queued(), 1u);  // queued again for its second task, without a message
    EXPECT_EQ(c->GetState(), ServerSocket::State::Queued);
    RunOne();
    EXPECT_EQ(c->marks, 2);
    EXPECT_EQ(c->GetState(), ServerSocket::State::Idle);
    EXPECT_EQ(Queued(), 0u);
    // The two messages now find the queue empty and do nothing.
    EXPECT_EQ(message_loop::DispatchPendingMessages(), 2u);
    EXPECT_EQ(c->marks, 2);
    // With the queue empty this must simply return.
    RunOne();
}

TEST_F(ServerTest, ConnectionGoesOnceItsOutputHasDrained) {
    bool deleted = false;
    auto *c = new EchoConnection(64, &deleted);
    c->Output().Write(Ptr<Buf>(new BufString("pending")));  // no connection: it waits
    // Closing with output waiting must not delete the connection, or the unsent bytes would be
    // lost.
    c->OnClose();
    EXPECT_TRUE(c->Closing());
    EXPECT_EQ(c->PendingTasks(), 0u);
    c->AddTask(MarkTask());
    message_loop::DispatchPendingMessages();
    EXPECT_FALSE(deleted);  // output still waits
    c->Output().Discard();
    // The new task gives the dispatcher another turn with the connection; now that nothing waits
    // it is deleted, and c must not be used again.
    c->AddTask(MarkTask());
    message_loop::DispatchPendingMessages();
    EXPECT_TRUE(deleted);

    // The close task with nothing waiting ends the connection at once, and
    // a failing task ends it too.
    deleted = false;
    c = new EchoConnection(64, &deleted);
    c->OnClose();
    message_loop::DispatchPendingMessages();
    EXPECT_TRUE(deleted);
    deleted = false;
    c = new EchoConnection(64, &deleted);
    c->AddTask(static_cast<ServerSocket::Task>(&EchoConnection::Fail));
    // This second task is still pending when the first one fails. It must go with the connection,
    // so that the queue keeps no pointer to a deleted object.
    c->AddTask(MarkTask());
    message_loop::DispatchPendingMessages();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(ServerTest, LinesPartialLinesAndOverlongLines) {
    EchoListener listener(16);
    listener.keepLines = true;
    loopback::Fd client = loopback::Connect(listener.Port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted == 1; }, 5000));
    EchoConnection *c = listener.last;

    loopback::SendAll(client.Get(), "abc");
    ASSERT_TRUE(PumpUntil([&] { return c->Input().Available() == 3; }, 5000));
    Settle();
    EXPECT_TRUE(c->lines.empty());  // a partial line stays in the ring
    EXPECT_EQ(c->PendingTasks(), 0u);
    EXPECT_EQ(c->Input().Available(), 3u);

    loopback::SendAll(client.Get(), "def\r\nsecond\n");
    ASSERT_TRUE(PumpUntil([&] { return c->lines.size() == 2; }, 5000));
    EXPECT_EQ(c->lines, (std::vector<std::string>{"abcdef", "second"}));

    // An overlong line, whole or arriving in pieces, is dropped up to its
    // LF; the line after it comes through.
    loopback::SendAll(client.Get(), std::string(40, 'x') + "\nok\n");
    ASSERT_TRUE(PumpUntil([&] { return c->lines.size() == 3; }, 5000));
    EXPECT_EQ(c->lines.back(), "ok");
    EXPECT_EQ(c->tooLong, 1);
    // Twenty bytes without an LF already count as too long. The 30 that follow and the last y
    // belong to the same line, so tooLong goes up once for all 51.
    loopback::SendAll(client.Get(), std::string(20, 'y'));
    ASSERT_TRUE(PumpUntil([&] { return c->tooLong == 2; }, 5000));
    loopback::SendAll(client.Get(), std::string(30, 'y'));
    Settle();
    loopback::SendAll(client.Get(), "y\nok\n");
    ASSERT_TRUE(PumpUntil([&] { return c->lines.size() == 4; }, 5000));
    EXPECT_EQ(c->lines, (std::vector<std::string>{"abcdef", "second", "ok", "ok"}));
    EXPECT_EQ(c->tooLong, 2);

    std::string answers;
    ASSERT_TRUE(PumpUntil(
        [&] {
            loopback::ReadSome(client.Get(), answers, 0);
            return answers.size() >= 16;
        },
        5000));
    // The first line came in with CR LF and goes back with a plain LF; the dropped lines get no
    // answer.
    EXPECT_EQ(answers, "abcdef\nsecond\nok\nok\n");

    // The client's end deletes the connection.
    client.Reset();
    EXPECT_TRUE(PumpUntil([&] { return listener.lastDeleted; }, 5000));
}

// A client that sends its lines and then closes its sending side still
// gets every answer before the server closes.
TEST_F(ServerTest, LinesReceivedBeforeThePeerClosedAreAnswered) {
    EchoListener listener(64);
    loopback::Fd client = loopback::Connect(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted == 1; }, 5000));
    std::string lines;
    for (int i = 0; i < 50; ++i)
        lines += "line " + std::to_string(i) + "\n";
    // The last piece has no LF, so it is never a line and must not be answered.
    loopback::SendAll(client.Get(), lines + "partial");
    // Only the sending side closes: the server sees the end of the stream while the client can
    // still read.
    shutdown(client.Get(), SHUT_WR);
    std::string answers;
    bool open = true;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Once the end was seen, the short circuit keeps ReadSome from being called again. The
            // zero timeout leaves the thread to the server.
            open = open && loopback::ReadSome(client.Get(), answers, 0);
            return !open;
        },
        5000));
    EXPECT_EQ(answers, lines);
    EXPECT_TRUE(listener.lastDeleted);
}

TEST_F(ServerTest, RawHandlerThatTakesNothingQueuesNoFurtherTask) {
    EchoListener listener(16);
    loopback::Fd client = loopback::Connect(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted == 1; }, 5000));
    EchoConnection *c = listener.last;
    c->SetInputMode(ServerSocket::InputMode::Raw);
    loopback::SendAll(client.Get(), "raw bytes");
    ASSERT_TRUE(PumpUntil([&] { return c->inputs == 1; }, 5000));
    Settle();
    EXPECT_EQ(c->inputs, 1);
    EXPECT_EQ(c->PendingTasks(), 0u);
    c->rawTake = 4;
    // Changing rawTake queues nothing by itself; one more byte brings the read event that starts
    // the handler again.
    loopback::SendAll(client.Get(), "!");
    ASSERT_TRUE(PumpUntil([&] { return c->Input().Empty(); }, 5000));
    EXPECT_EQ(c->inputs, 4);  // 10 bytes taken 4, 4 and 2 at a time
}

// Peers that connect and go before the server takes them, half of them with
// a reset: every accepted connection hears of it and is deleted, also on a
// server that does not look at its peers.
TEST_F(ServerTest, ConnectionsGoneBeforeTheyAreAcceptedAreDeleted) {
    EchoListener listener(64);
    listener.checkPeer = false;
    constexpr int kPeers = 8;
    for (int i = 0; i < kPeers; ++i) {
        loopback::Fd peer = loopback::Connect(listener.Port());
        ASSERT_TRUE(peer);
        if (i % 2)
            loopback::Abort(peer);
    }
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted == kPeers; }, 5000));
    EXPECT_TRUE(PumpUntil([] { return ServerSocket::Queue()->alive.empty(); }, 5000))
        << ServerSocket::Queue()->alive.size() << " connections left";
}

// A peer that sends and sends but never reads its replies: the server stops
// reading it once the replies waiting for it pass the limit, so the
// queue stays bounded; once the peer reads, every reply comes, in order.
TEST_F(ServerTest, PeerThatNeverReadsHoldsItsInputInsteadOfGrowingTheServer) {
    EchoListener listener(256);
    loopback::Fd client = loopback::Connect(listener.Port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted == 1; }, 5000));
    EchoConnection *c = listener.last;
    fcntl(client.Get(), F_SETFL, fcntl(client.Get(), F_GETFL) | O_NONBLOCK);

    std::string lines;
    for (int i = 0; lines.size() < (32u << 20); ++i)
        lines += "line number " + std::to_string(i) + " of a peer that does not read\n";
    std::size_t sent = 0;
    std::size_t mostQueued = 0;
    // Both ends run on this thread: once a round moves no byte, neither
    // side can go on (the server no longer reads, the peer's buffers are full).
    for (int idle = 0; idle < 20 && sent < lines.size();) {
        ssize_t n = send(client.Get(), lines.data() + sent, std::min<std::size_t>(lines.size() - sent, 1 << 16),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        idle = n > 0 ? 0 : idle + 1;
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        Pump(0);
        mostQueued = std::max(mostQueued, c->QueuedOutput());
    }
    EXPECT_LT(sent, lines.size()) << "the server read everything the peer sent";
    EXPECT_TRUE(c->InputHeld());
    // One batch of replies may go beyond the limit before input is held.
    EXPECT_LE(mostQueued, ServerSocket::kOutputLimit + ServerSocket::kLinesPerTask * (256 + ServerSocket::kQueuedBufferCost));

    // The peer reads now: the rest goes through and every reply comes once.
    std::string answers;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (sent < lines.size()) {
                ssize_t n = send(client.Get(), lines.data() + sent, std::min<std::size_t>(lines.size() - sent, 1 << 16),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
            }
            for (std::size_t had = ~std::size_t{0}; had != answers.size();) {
                had = answers.size();
                loopback::ReadSome(client.Get(), answers, 0);
            }
            return answers.size() >= lines.size();
        },
        60000));
    EXPECT_TRUE(answers == lines) << answers.size() << " of " << lines.size() << " bytes";
}

namespace {
// Lowers this process's descriptor limit to the descriptors in use now, so
// nothing new can be opened, and restores it when it goes.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int lowestFree = dup(0);
        close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};
}  // namespace

// At the descriptor limit a waiting connection cannot be accepted: the
// listener stops trying (instead of an accept failure at every turn of the
// loop) until a connection closes, and then takes the one that waited.
TEST_F(ServerTest, ListenerWaitsAtTheDescriptorLimitUntilAConnectionCloses) {
    EchoListener listener(64);
    loopback::Fd first = loopback::Connect(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted == 1; }, 5000));
    loopback::Fd waiting = loopback::Connect(listener.Port());
    ASSERT_TRUE(waiting);
    // The sanitizer build checks an exception type the first time it meets
    // one with a descriptor of its own: meet Socket::X while one is left.
    EXPECT_THROW(ParseInternetAddr("no address"), Socket::X);
    {
        NoDescriptorLeft limit;
        ASSERT_TRUE(PumpUntil([&] { return listener.acceptFailures == 1; }, 5000));
        for (int i = 0; i < 50; ++i)
            Pump(0);
        EXPECT_EQ(listener.acceptFailures, 1);
        EXPECT_EQ(listener.accepted, 1);

        // The first client leaves; its connection closes and frees a
        // descriptor, and the waiting client is taken and served.
        first.Reset();
        ASSERT_TRUE(PumpUntil([&] { return listener.accepted == 2; }, 5000));
        EXPECT_EQ(listener.acceptFailures, 1);
    }
    loopback::SendAll(waiting.Get(), "still served\n");
    std::string answer;
    ASSERT_TRUE(PumpUntil(
        [&] {
            loopback::ReadSome(waiting.Get(), answer, 0);
            return answer.size() >= 13;
        },
        5000));
    EXPECT_EQ(answer, "still served\n");
}
