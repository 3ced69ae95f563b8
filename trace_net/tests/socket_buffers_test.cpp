/*
 * Checks the ring that holds received bytes and the queue that holds bytes to be sent. The ring
 * tests work on memory alone: Put copies text in through the write position and Commit, and Peek,
 * Consume and ReadLine take it out again across the wrap. The output tests run over a connected
 * loopback pair, where a socket that is write blocked makes the queue wait and a write event lets
 * Flush go on. The last test joins the two sides, with a full ring on a live socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/buf.h"
#include "platform/message_loop.h"
#include "trace_net/socket.h"
#include "trace_net/socket_buffers.h"
#include "trace_net/tests/loopback.h"

namespace {
using Line = SocketInputBuf::LineResult;

// Writes text at the write position, in two steps when it wraps.
void Put(SocketInputBuf &ring, std::string_view text) {
    while (!text.empty()) {
        // FreeSpace is the unbroken run at the write position, not the total, so text that wraps
        // needs a second pass.
        std::size_t n = std::min(text.size(), ring.FreeSpace());
        // Leaves Put when the ring is full; without it the loop would copy zero bytes for ever.
        ASSERT_GT(n, 0u);
        std::memcpy(ring.WritePosition(), text.data(), n);
        ring.Commit(n);
        text.remove_prefix(n);
    }
}

// Joins the two pieces in reading order and takes nothing from the ring.
std::string All(const SocketInputBuf &ring) {
    SocketInputBuf::Readable r = ring.Peek();
    return std::string(r.first) + std::string(r.second);
}
}  // namespace

TEST(SocketInputBufTest, EmptyFullAndWrappedStates) {
    // No socket is needed as long as Fill is not called.
    SocketInputBuf ring(nullptr, 8);
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.Available(), 0u);
    EXPECT_EQ(ring.FreeSpace(), 8u);
    EXPECT_TRUE(ring.Peek().first.empty());

    Put(ring, "abcdefgh");
    EXPECT_TRUE(ring.Full());
    EXPECT_EQ(ring.Available(), 8u);
    EXPECT_EQ(ring.FreeSpace(), 0u);
    EXPECT_EQ(ring.Peek().first, "abcdefgh");
    EXPECT_THROW(ring.Commit(1), xmsg);

    // The read position is now 5 and the write position has wrapped to 0, so bytes 0 to 4 are
    // free.
    ring.Consume(5);
    EXPECT_EQ(ring.Available(), 3u);
    EXPECT_EQ(ring.FreeSpace(), 5u);  // from the start up to the read position
    // Three bytes go in at the start: 3 + 3 are available, and 5 - 3 = 2 are free before the read
    // position.
    Put(ring, "ij\n");
    EXPECT_EQ(ring.Available(), 6u);
    EXPECT_EQ(ring.Peek().first, "fgh");
    EXPECT_EQ(ring.Peek().second, "ij\n");
    EXPECT_EQ(ring.FreeSpace(), 2u);
    // Six bytes are available, but the first piece is "fgh", so at most 3 can be consumed in one
    // call.
    EXPECT_THROW(ring.Consume(4), xmsg);  // more than the first piece

    char line[16];
    EXPECT_EQ(ring.ReadLine(line, sizeof line), Line::Line);  // wraps, comes back whole
    EXPECT_STREQ(line, "fghij");
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.FreeSpace(), 8u);  // an emptied ring starts over

    // Full and wrapped at once.
    Put(ring, "12345");
    ring.Consume(3);
    // Reading stands at 3 and writing at 5. Six bytes fill 5 to 7 and then 0 to 2, so writing ends
    // at 3 too. The positions meet as they do in an empty ring, and the ring must still know that
    // it is full.
    Put(ring, "678901");
    EXPECT_TRUE(ring.Full());
    EXPECT_EQ(ring.Available(), 8u);
    EXPECT_EQ(All(ring), "45678901");
    ring.Reset();
    EXPECT_TRUE(ring.Empty());
    // Zero lengths are allowed on an empty ring and must not make it look full.
    ring.Commit(0);
    ring.Consume(0);
    EXPECT_TRUE(ring.Empty());
}

TEST(SocketInputBufTest, ReadLineResults) {
    struct Case {
        const char *input;
        // The size given to ReadLine includes the closing zero, so at most size - 1 bytes are
        // looked at. With 1 there is no room for any byte, and a single waiting byte is already
        // BufferFull.
        std::size_t size;
        Line want;
        const char *line;  // the line, or what stays in the ring
    } cases[] = {
        {"abc\r\n", 16, Line::Line, "abc"},
        {"abc\r\r\n\n", 16, Line::Line, "abc"},  // only the first LF ends it, every trailing CR and LF goes
        {"abc", 16, Line::Incomplete, "abc"},
        {"abcde", 6, Line::BufferFull, "abcde"},     // size - 1 bytes without an LF
        {"abcd\n", 6, Line::Line, "abcd"},           // the LF is byte size - 1
        {"\n", 6, Line::Line, ""},
        {"x", 1, Line::BufferFull, "x"},
    };
    for (const Case &c : cases) {
        SocketInputBuf ring(nullptr, 32);
        Put(ring, c.input);
        char buf[32];
        EXPECT_EQ(ring.ReadLine(buf, c.size), c.want) << c.input;
        if (c.want == Line::Line)
            EXPECT_STREQ(buf, c.line) << c.input;
        else
            EXPECT_EQ(All(ring), c.line) << c.input;  // nothing taken
    }
    SocketInputBuf ring(nullptr, 32);
    char buf[8];
    // An empty ring is an incomplete line, not an empty one.
    EXPECT_EQ(ring.ReadLine(buf, sizeof buf), Line::Incomplete);
    Put(ring, "one\ntwo\nthr");
    EXPECT_EQ(ring.ReadLine(buf, sizeof buf), Line::Line);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(ring.ReadLine(buf, sizeof buf), Line::Line);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(ring.ReadLine(buf, sizeof buf), Line::Incomplete);
    EXPECT_EQ(ring.Available(), 3u);
    // False says that no LF was found, yet the three bytes are dropped all the same; the rest of
    // an overlong line can thus be thrown away piece by piece.
    EXPECT_FALSE(ring.SkipPastLineEnd());
    EXPECT_TRUE(ring.Empty());
}

namespace {
// Counts read and write events and ignores the others, so the tests decide themselves when to
// flush.
class Quiet : public Socket {
public:
    int reads = 0, writes = 0;
    void OnRead() override { ++reads; }
    void OnWrite() override { ++writes; }
    void OnAccept() override {}
    void OnConnect() override {}
    void OnClose() override {}
    void OnRegistered() override {}
    void OnError(uint32_t, uint32_t) override {}
    void OnLookupError(uint32_t) override {}
    std::string DescribeError(const std::string &text) override { return text; }
    void OnServicePort(uint16_t) override {}
    void OnHostResolved(const InternetHost &) override {}
    void OnHostNotFound(uint32_t) override {}
};

class SocketOutputBufTest : public ::testing::Test {
protected:
    void SetUp() override {
        sockets_ = std::make_unique<SocketInit>();
        socket_.Create();
        // A small send buffer, set before connecting, makes the system take large writes in parts.
        int small = 4096;
        setsockopt(socket_.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        socket_.Connect(SocketAddrIN(InternetAddr{htonl(INADDR_LOOPBACK)}, listener_.Port()));
        // The system completes the connection without the message loop, so the peer is here before
        // the socket has heard of its connect.
        peer_ = listener_.Accept(5000);
        ASSERT_TRUE(peer_);
    }
    void TearDown() override {
        socket_.Close();
        message_loop::DispatchPendingMessages();
        sockets_.reset();
    }
    std::unique_ptr<SocketInit> sockets_;
    loopback::Listener listener_;
    Quiet socket_;
    loopback::Fd peer_;
};
}  // namespace

TEST_F(SocketOutputBufTest, QueuesWhileBlockedAndSendsInOrderAcrossPartialSends) {
    SocketOutputBuf out(&socket_);
    ASSERT_TRUE(socket_.IsWriteBlocked());  // the connect has not been reported yet
    std::string want;
    for (int i = 0; i < 40; ++i) {
        // Lengths and letters differ from chunk to chunk, so a lost, repeated or swapped piece
        // shows in the comparison. Together they come to 200780 bytes.
        std::string chunk(5000 + i, static_cast<char>('a' + i % 26));
        want += chunk;
        out.Write(Ptr<Buf>(new BufString(chunk)));
        out.Write(Ptr<Buf>(new BufString("")));  // empty buffers leave without a send
    }
    // Nothing has left yet: 40 chunks and 40 empty buffers, of which the empty ones add nothing to
    // the byte count.
    EXPECT_EQ(out.Size(), 80u);
    EXPECT_EQ(out.QueuedBytes(), want.size());
    std::string got;
    ASSERT_TRUE(message_loop::PumpUntil(
        [&] {
            if (socket_.writes > 0)
                out.Flush();  // what the write event's handler does
            socket_.writes = 0;
            // Reading makes room on the connection, which is what brings the next write event.
            loopback::ReadSome(peer_.Get(), got, 0);
            return got.size() >= want.size();
        },
        10000));
    EXPECT_EQ(got, want);
    EXPECT_EQ(out.Size(), 0u);
    EXPECT_EQ(out.QueuedBytes(), 0u);
}

TEST_F(SocketOutputBufTest, FailedSendRaisesAndKeepsTheBuffer) {
    // Until this event the socket counts as blocked, and Write would queue the data without trying
    // to send it.
    ASSERT_TRUE(message_loop::PumpUntil([&] { return socket_.writes == 1; }, 5000));
    loopback::Abort(peer_);
    SocketOutputBuf out(&socket_);
    Ptr<Buf> data(new BufString(std::string(1000, 'z')));
    bool raised = false;
    // The system may report the reset only on a later send, so several tries are allowed.
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            out.Write(data);
        } catch (const Socket::X &e) {
            raised = true;
            EXPECT_EQ(e.Error(), 10054u) << e.why();
        }
        message_loop::Pump(5);
    }
    EXPECT_TRUE(raised);
    // The buffer whose send failed stays queued until Discard.
    EXPECT_GE(out.Size(), 1u);
    out.Discard();
    EXPECT_EQ(out.Size(), 0u);
    EXPECT_EQ(out.QueuedBytes(), 0u);
}

TEST_F(SocketOutputBufTest, FullRingPostsAReadEventInsteadOfReceiving) {
    SocketInputBuf ring(&socket_, 4);
    Put(ring, "full");
    ring.Fill();
    // The peer has sent nothing, so the one read event can only be the one Fill posted. It lets
    // the owner come back for more once it has made room.
    message_loop::DispatchPendingMessages();
    EXPECT_EQ(socket_.reads, 1);
    EXPECT_EQ(ring.Available(), 4u);
}
