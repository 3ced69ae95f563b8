// The trace host sink over real loopback connections: every line arrives
// in order, and a host that refuses, goes away, never reads or talks back
// ends the host sink without holding the writer up or costing CPU, while
// the trace file stays complete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "core/str_printf.h"
#include "platform/message_loop.h"
#include "platform/tests/temp_dir.h"
#include "trace_net/socket.h"
#include "trace_net/tests/loopback.h"
#include "trace_net/trace.h"

namespace {
using message_loop::Pump;
using message_loop::PumpUntil;

// A clock that stands still keeps the stamp and the file name the same for the whole test, so
// whole texts can be compared.
std::time_t FixedNow() { return 1769903970; }  // 2026-01-31 23:59:30 UTC
constexpr const char *kStamp = "01/31 23:59 ";

// Each test traces to a fresh directory and to host_, which stands for the trace host. The clock,
// time zone and port are set before the first line is written.
class TraceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // A changed TZ takes effect for the local time functions once tzset has run.
        tzset();
        SetTraceTimeSource(&FixedNow);
        TraceResetForTesting();
        sockets_ = std::make_unique<SocketInit>();
        SetTracePort(host_.Port());
        TraceSetDirectory(dir_ / "trace");
    }
    void TearDown() override {
        // Tracing lets go of its connection first, then leftover messages are dispatched, and only
        // then does the socket layer go.
        TraceResetForTesting();
        message_loop::DispatchPendingMessages();
        sockets_.reset();
        SetTraceTimeSource(nullptr);
    }
    std::string File() const { return dir_.Read("trace/2026-01/2026-01-31.log"); }
    // Covers from up to but not including to. The line end is a parameter because the host gets CR
    // LF and the file LF.
    static std::string Lines(int from, int to, const char *end) {
        std::string out;
        for (int i = from; i < to; ++i)
            out += kStamp + StrPrintf("line %d", i) + end;
        return out;
    }
    // Reads from peer while pumping until want bytes came or the time is up.
    std::string Receive(const loopback::Fd &peer, std::size_t want, int timeoutMs) {
        // Also returns what came when the time runs out, so a failed comparison shows how far it
        // got.
        std::string got;
        PumpUntil(
            [&] {
                loopback::ReadSome(peer.Get(), got, 0);
                return got.size() >= want;
            },
            timeoutMs);
        return got;
    }

    TempDir dir_;
    loopback::Listener host_;
    std::unique_ptr<SocketInit> sockets_;
};
}  // namespace

TEST_F(TraceHostTest, EveryLineArrivesInOrder) {
    TraceToHost("127.0.0.1");
    EXPECT_TRUE(TraceHostOn());
    for (int i = 0; i < 100; ++i)  // queued while the connection is made
        TracePrintf("line %d", i);
    loopback::Fd peer = host_.Accept(5000);
    ASSERT_TRUE(peer);
    std::string want = Lines(0, 100, "\r\n");
    EXPECT_EQ(Receive(peer, want.size(), 5000), want);
    for (int i = 100; i < 5000; ++i) {  // then sent as written
        TracePrintf("line %d", i);
        // Write events are handled only while the loop runs. A round now and then lets queued
        // lines leave, and most lines are still written without one.
        if (i % 64 == 0)
            Pump(0);
    }
    TraceEndLine();
    // TraceEndLine adds a bare line end with no stamp, in the host's form here and in the file's
    // form below.
    std::string rest = Lines(100, 5000, "\r\n") + "\r\n";
    EXPECT_EQ(Receive(peer, rest.size(), 10000), rest);
    EXPECT_TRUE(TraceHostOn());
    EXPECT_EQ(File(), Lines(0, 5000, "\n") + "\n");
}

TEST_F(TraceHostTest, HostNameConnectsOnceLookedUp) {
    TraceToHost("localhost");
    // Written before any address is known, so it has to wait and still arrive first.
    TracePrintf("before the look-up");
    loopback::Fd peer;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Looks without waiting, because the look-up and the connect move on only while the
            // loop is pumped.
            peer = host_.Accept(0);
            return bool(peer);
        },
        10000));
    TracePrintf("after it");
    std::string want = std::string(kStamp) + "before the look-up\r\n" + kStamp + "after it\r\n";
    EXPECT_EQ(Receive(peer, want.size(), 5000), want);
}

TEST_F(TraceHostTest, RefusingHostEndsTheHostSinkAndTheFileGoesOn) {
    // Replaces the port from SetUp with one that refuses, so host_ takes no part in this test.
    SetTracePort(loopback::ClosedPort());
    TraceToHost("127.0.0.1");
    for (int i = 0; i < 10; ++i)
        TracePrintf("line %d", i);
    ASSERT_TRUE(PumpUntil([] { return !TraceHostOn(); }, 5000));
    EXPECT_EQ(TraceHostQueuedBytes(), 0u);  // what waited is dropped
    for (int i = 10; i < 20; ++i)
        TracePrintf("line %d", i);
    // Lines from before and after the refusal are all in the file, in order.
    EXPECT_EQ(File(), Lines(0, 20, "\n"));
    // A descriptor left watched after the failure would stay ready and make the loop spin, which
    // would show as CPU time.
    double cpu = loopback::CpuMs();
    for (int i = 0; i < 25; ++i)
        Pump(20);
    EXPECT_LT(loopback::CpuMs() - cpu, 100.0);  // nothing left to watch
    EXPECT_EQ(message_loop::WatchCount(), 0u);
}

TEST_F(TraceHostTest, HostGoingAwayMidLineEndsTheHostSinkOnly) {
    // The host leaves once with an orderly end and once with a reset. The second pass also shows
    // that TraceToHost works again after the sink has ended.
    for (bool reset : {false, true}) {
        TraceToHost("127.0.0.1");
        loopback::Fd peer = host_.Accept(5000);
        ASSERT_TRUE(peer);
        TracePrintf("first");
        // Some bytes must have arrived first, so that the host leaves a working connection and not
        // one still being made.
        ASSERT_FALSE(Receive(peer, 5, 5000).empty());
        if (reset)
            loopback::Abort(peer);
        else
            peer.Reset();
        std::string text(300, 'x');
        // Sends can still succeed for a while after the peer has gone, so lines are written until
        // the loss is noticed, 2000 at most.
        for (int i = 0; i < 2000 && TraceHostOn(); ++i) {
            TracePrintf("%s", text.c_str());
            Pump(1);
        }
        EXPECT_FALSE(TraceHostOn()) << reset;
        // The bool prints as 0 or 1, which gives the two texts looked for in the file.
        TracePrintf("after %d", reset);
    }
    std::string file = File();
    EXPECT_NE(file.find("after 0\n"), std::string::npos);
    EXPECT_NE(file.find("after 1\n"), std::string::npos);
}

TEST_F(TraceHostTest, HostThatNeverReadsCostsNoCpuAndIsDroppedAtTheLimit) {
    TraceToHost("127.0.0.1");
    loopback::Fd peer = host_.Accept(5000);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(PumpUntil([] { return TraceHostQueuedBytes() == 0; }, 5000));
    // Fill the connection until lines wait in the queue.
    std::string text(1000, 'y');
    int lines = 0;
    // The system's buffers take the first lines without the peer reading. The queue starts to grow
    // once they are full; the line count keeps the loop from running for ever.
    while (TraceHostQueuedBytes() == 0 && lines < 100000) {
        TracePrintf("%s", text.c_str());
        ++lines;
        Pump(0);
    }
    ASSERT_GT(TraceHostQueuedBytes(), 0u);
    ASSERT_TRUE(TraceHostOn());
    // Waiting for a write event that does not come is free.
    double cpu = loopback::CpuMs();
    double wall = loopback::NowMs();
    while (loopback::NowMs() - wall < 500)
        Pump(50);
    EXPECT_LT(loopback::CpuMs() - cpu, 100.0);
    // Writing on is not held up, and the limit ends the host sink.
    double start = loopback::NowMs();
    // The loop is not pumped here, so it is the writing itself that has to notice the limit and
    // end the sink. The count goes on from the lines already written.
    while (TraceHostOn() && lines < 200000) {
        TracePrintf("%s", text.c_str());
        ++lines;
        // Holds after each line: the queue may reach the limit but not pass it, even in the call
        // that ends the sink.
        EXPECT_LE(TraceHostQueuedBytes(), kTraceHostQueueLimit);
    }
    EXPECT_FALSE(TraceHostOn());
    EXPECT_LT(loopback::NowMs() - start, 5000.0);
    EXPECT_EQ(TraceHostQueuedBytes(), 0u);
    TracePrintf("still tracing");
    EXPECT_NE(File().find("still tracing\n"), std::string::npos);
}

TEST_F(TraceHostTest, HostThatSendsEndsTheConnection) {
    TraceToHost("127.0.0.1");
    loopback::Fd peer = host_.Accept(5000);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(PumpUntil([] { return TraceHostQueuedBytes() == 0; }, 5000));
    // The trace connection goes one way, so a single byte from the host is enough to end it.
    loopback::SendAll(peer.Get(), "?");
    EXPECT_TRUE(PumpUntil([] { return !TraceHostOn(); }, 5000));
    std::string rest;
    // ReadSome returns true when the time runs out, so false means that the connection really
    // ended.
    EXPECT_FALSE(loopback::ReadSome(peer.Get(), rest, 2000));  // the tool closed its end
}

TEST_F(TraceHostTest, DisconnectStopsALookUpUnderWay) {
    TraceToHost("localhost");
    // The loop has not run since the look-up began, so its result cannot have been handled yet.
    TraceDisconnect();
    for (int i = 0; i < 20; ++i)
        Pump(10);
    EXPECT_FALSE(TraceHostOn());
    // An empty Fd means that no connection was made, even after the look-up had time to complete.
    EXPECT_FALSE(host_.Accept(100));
}

TEST_F(TraceHostTest, ReconnectMakesANewConnectionToTheKeptAddress) {
    TraceToHost("127.0.0.1");
    loopback::Fd first = host_.Accept(5000);
    ASSERT_TRUE(first);
    first.Reset();
    ASSERT_TRUE(PumpUntil([] { return !TraceHostOn(); }, 5000));
    // No address is passed; the one given to TraceToHost is used again.
    TraceReconnect();
    EXPECT_TRUE(TraceHostOn());
    // Written before the new connection is accepted, so it waits in the queue and is the first
    // thing the host sees.
    TracePrintf("again");
    loopback::Fd second = host_.Accept(5000);
    ASSERT_TRUE(second);
    std::string want = std::string(kStamp) + "again\r\n";
    EXPECT_EQ(Receive(second, want.size(), 5000), want);
    TraceReconnect();  // connected already: nothing changes
    // A second connection would be waiting at the listener by now.
    EXPECT_FALSE(host_.Accept(100));
}
