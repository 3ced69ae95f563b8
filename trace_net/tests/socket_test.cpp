/*
 * Drives the socket layer over real loopback TCP connections and compares the callbacks that
 * arrive with the expected words. An operation is started, the message loop is pumped until its
 * event has been recorded or a time limit passes, and then the words and the socket's state are
 * compared. Fixture tests hold a SocketInit, which the sockets need before they can be created.
 * The plain tests at the end do without one and cover address parsing, error numbers, the lookup
 * table and message posting.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/str_printf.h"
#include "platform/lookup_table.h"
#include "platform/message_loop.h"
#include "platform/wsa_error.h"
#include "trace_net/socket.h"
#include "trace_net/tests/loopback.h"

namespace {
using message_loop::PumpUntil;

// Records every event as a word; optionally receives on read.
class Recorder : public Socket {
public:
    // Kept in order of arrival. Tests compare whole entries, so the exact wording is part of what
    // they check.
    std::vector<std::string> events;
    std::string received;
    // When this is off the data stays unread, which lets a test see that no second read event
    // follows.
    bool receiveOnRead = false;
    bool throwOnRead = false;

    void OnRead() override {
        // Recorded before the throw, so a failing handler still counts as called.
        events.push_back("read");
        if (throwOnRead)
            throw std::runtime_error("handler failure");
        if (receiveOnRead) {
            char buf[4096];
            uint32_t n = Receive(buf, sizeof buf);
            received.append(buf, n);
        }
    }
    void OnWrite() override { events.push_back("write"); }
    void OnAccept() override { events.push_back("accept"); }
    void OnConnect() override { events.push_back("connect"); }
    void OnClose() override { events.push_back("close"); }
    void OnRegistered() override { events.push_back("registered"); }
    void OnError(uint32_t param, uint32_t error) override {
        // The mask keeps the low 16 bits of the parameter; the upper half does not show in the
        // word.
        events.push_back(StrPrintf("error %u/%u", param & 0xFFFF, error));
    }
    void OnLookupError(uint32_t error) override { events.push_back(StrPrintf("lookup error %u", error)); }
    std::string DescribeError(const std::string &text) override { return "recorder: " + text; }
    // The port arrives in network byte order, so it needs ntohs before 4321 reads as 4321.
    void OnServicePort(uint16_t port) override { events.push_back(StrPrintf("port %u", ntohs(port))); }
    void OnHostResolved(const InternetHost &host) override {
        events.push_back("resolved " + InternetAddrText(host.address));
    }
    void OnHostNotFound(uint32_t error) override { events.push_back(StrPrintf("not found %u", error)); }

    // Matches whole words: Count("error") does not count an entry such as "error 16/10061".
    std::size_t Count(const std::string &e) const { return std::count(events.begin(), events.end(), e); }
};

const InternetAddr kLoopback{htonl(INADDR_LOOPBACK)};

// Listeners here bind to port 0 and let the system choose, so the chosen port has to be read back.
// It is returned in host order, the form in which SocketAddrIN is given its ports here.
uint16_t LocalPort(const Socket &s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(s.Handle(), reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { init_ = std::make_unique<SocketInit>(); }
    // Waiting messages are delivered while the manager still exists; after the reset there would
    // be no manager for them to go through.
    void TearDown() override {
        message_loop::DispatchPendingMessages();
        init_.reset();
    }
    // Listener, client and the accepted end, all through the socket layer.
    void Connected(Recorder &listener, Recorder &client, Recorder &server) {
        // The three sockets must be fresh, since Create raises on one that already has a handle.
        // The ASSERT macros return from the function without a value, so this helper has to be
        // void.
        listener.Create();
        listener.Bind(SocketAddrIN(kLoopback, 0));
        listener.Listen();
        client.Create();
        client.Connect(SocketAddrIN(kLoopback, LocalPort(listener)));
        // Accept needs a connection waiting, which the accept event announces. The client's write
        // event marks its side as connected.
        ASSERT_TRUE(PumpUntil([&] { return listener.Count("accept") == 1 && client.Count("write") == 1; }, 5000));
        server.Accept(listener);
        // The accepted end's first write event is consumed here too, so that later counts start
        // from a known list.
        ASSERT_TRUE(PumpUntil([&] { return server.Count("write") == 1; }, 5000));
    }
    std::unique_ptr<SocketInit> init_;
};
}  // namespace

TEST_F(SocketTest, EventsFollowTheMessageModeRules) {
    Recorder listener, client, server;
    Connected(listener, client, server);
    // The connecting end hears "connect" before "write"; the accepted end below goes straight from
    // "registered" to "write".
    EXPECT_EQ(client.events, (std::vector<std::string>{"registered", "connect", "write"}));
    EXPECT_FALSE(client.IsWriteBlocked());
    EXPECT_EQ(server.events, (std::vector<std::string>{"registered", "write"}));
    EXPECT_EQ(server.PeerAddressText(), "127.0.0.1");

    // One read event until the data is received, however long it waits:
    // the descriptor is not watched meanwhile.
    ASSERT_EQ(client.Send("hello", 5), 5u);
    ASSERT_TRUE(PumpUntil([&] { return server.Count("read") == 1; }, 5000));
    for (int i = 0; i < 20; ++i)
        message_loop::Pump(5);
    EXPECT_EQ(server.Count("read"), 1u);
    EXPECT_EQ(message_loop::InterestOf(server.Handle()), 0u);
    char buf[16];
    ASSERT_EQ(server.Receive(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The peer's end comes once, after what it sent.
    server.receiveOnRead = true;
    // The Receive above emptied the socket and so allowed the next read event. This time the
    // handler takes the byte itself.
    ASSERT_EQ(client.Send("x", 1), 1u);
    ASSERT_TRUE(PumpUntil([&] { return server.Count("read") == 2; }, 5000));
    EXPECT_EQ(server.received, "x");
    client.Close();
    ASSERT_TRUE(PumpUntil([&] { return server.Count("close") == 1; }, 5000));
    // Reading again after the end of the stream must not bring a second close event.
    server.Receive(buf, sizeof buf);
    for (int i = 0; i < 10; ++i)
        message_loop::Pump(5);
    EXPECT_EQ(server.Count("close"), 1u);
    EXPECT_EQ(message_loop::InterestOf(server.Handle()), 0u);
    EXPECT_EQ(client.events.back(), "write");  // a closed socket hears nothing more
}

// Replies leave at once (no wait for the peer's delayed acknowledgement),
// and the listener queues as many connects as the system allows.
TEST_F(SocketTest, StreamsSendWithoutDelayAndTheListenerQueuesTheSystemMaximum) {
    Recorder listener, client, server;
    Connected(listener, client, server);
    // The casts give both entries one pointer type, which the braced list needs, and keep the
    // comparison with &client below valid.
    for (const Socket *s : {static_cast<const Socket *>(&client), static_cast<const Socket *>(&server)}) {
        int noDelay = 0;
        socklen_t len = sizeof noDelay;
        ASSERT_EQ(getsockopt(s->Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
        EXPECT_NE(noDelay, 0) << (s == &client ? "connected" : "accepted");
    }
    // A listening socket's TCP_INFO holds its backlog in tcpi_sacked.
    tcp_info info{};
    socklen_t len = sizeof info;
    ASSERT_EQ(getsockopt(listener.Handle(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    // Read at run time because the value differs between machines. Linux cuts a larger backlog
    // down to it, so equality shows that the listener asked for at least that much.
    std::ifstream maximum("/proc/sys/net/core/somaxconn");
    unsigned systemMaximum = 0;
    ASSERT_TRUE(maximum >> systemMaximum);
    EXPECT_EQ(info.tcpi_sacked, systemMaximum);
}

TEST_F(SocketTest, EventForASocketClosedBeforeDispatchReachesNobody) {
    Recorder a, b;
    a.Create();
    int fd = a.Handle();
    // The event is queued here and not yet delivered, so Close runs while it is still waiting.
    a.PostEvent(SocketEvent::Read);
    a.Close();
    b.Create();  // takes the same descriptor at once
    // The system hands out the lowest free number, so b normally gets the one just closed. With
    // another number the checks below would prove nothing.
    ASSERT_EQ(b.Handle(), fd);
    message_loop::DispatchPendingMessages();
    EXPECT_EQ(a.Count("read"), 0u);
    EXPECT_EQ(b.Count("read"), 0u);
    // The ids differ although the descriptor is the same, and this lets a late event be told apart
    // from one for the new owner.
    EXPECT_NE(a.Id(), b.Id());
}

TEST_F(SocketTest, PartialSendSetsWriteBlockedAndBringsExactlyOneWriteEvent) {
    loopback::Listener peerListener;
    Recorder client;
    client.Create();
    // Small buffers on both ends make the system refuse data soon, so the blocked state is reached
    // after little traffic.
    int small = 4096;
    setsockopt(client.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    client.Connect(SocketAddrIN(kLoopback, peerListener.Port()));
    loopback::Fd peer = peerListener.Accept(5000);
    ASSERT_TRUE(peer);
    setsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(PumpUntil([&] { return client.Count("write") == 1; }, 5000));

    // Longer than one 64 KiB chunk (100000 against 65536), so what a single Send offers is limited
    // by the chunk and not by the block.
    std::string block(100000, 'b');
    uint32_t sent = client.Send(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_LT(sent, kMaxSendChunk);  // the system took less than the 64 KiB offered
    EXPECT_TRUE(client.IsWriteBlocked());
    // Fill every buffer on the way, until sends would block for good.
    for (;;) {
        // One refusal may just mean that bytes are still on their way to the peer. The loop ends
        // when a Send before the pump and another after it both take nothing.
        if (client.Send(block.data(), static_cast<uint32_t>(block.size())) == 0) {
            message_loop::Pump(20);
            if (client.Send(block.data(), static_cast<uint32_t>(block.size())) == 0)
                break;
        }
    }
    // Counted after the filling, because the pumps in that loop may have delivered write events of
    // their own.
    std::size_t writes = client.Count("write");
    for (int i = 0; i < 10; ++i)
        message_loop::Pump(5);
    EXPECT_EQ(client.Count("write"), writes);  // nothing while the peer reads nothing
    std::string got;
    // Reading at the peer makes room bit by bit until the client is told that it can write again.
    while (!PumpUntil([&] { return client.Count("write") == writes + 1; }, 20))
        ASSERT_TRUE(loopback::ReadSome(peer.Get(), got, 20));
    // The peer goes on draining but the client sends nothing, so no further write event is due.
    for (int i = 0; i < 20; ++i) {
        loopback::ReadSome(peer.Get(), got, 1);
        message_loop::Pump(2);
    }
    EXPECT_EQ(client.Count("write"), writes + 1);
    EXPECT_FALSE(client.IsWriteBlocked());
}

TEST_F(SocketTest, RegisteringTwiceRaisesAndChangesNothing) {
    Recorder s;
    s.Create();
    int fd = s.Handle();
    uint32_t id = s.Id();
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // The socket refuses the second descriptor and does not take it over, so the test closes it
    // itself.
    EXPECT_THROW(s.Register(other), xmsg);
    EXPECT_THROW(s.Create(), xmsg);
    ::close(other);
    EXPECT_EQ(s.Handle(), fd);
    EXPECT_EQ(s.Id(), id);
    // The manager's table must still lead from the old id to this object, or later events would
    // not find it.
    EXPECT_EQ(SocketManager::Instance()->Sockets().Find(id), &s);
}

TEST_F(SocketTest, SecondStartUpObjectRaisesAndAMissingManagerIsNoFailure) {
    // The fixture already holds the one start-up object allowed at a time.
    EXPECT_THROW(SocketInit second, xmsg);
    EXPECT_NE(SocketManager::Instance(), nullptr);
    // Takes the manager away while init_ still counts on it, so the reset below finds none.
    delete SocketManager::Instance();
    EXPECT_NO_THROW(init_.reset());  // traced, not raised
    // Puts a manager back, so that TearDown meets the state it expects.
    init_ = std::make_unique<SocketInit>();
}

TEST_F(SocketTest, RefusedConnectComesAsAConnectEventWithItsError) {
    Recorder s;
    s.Create();
    s.Connect(SocketAddrIN(kLoopback, loopback::ClosedPort()));
    // Two entries: "registered" from Create, then the outcome of the connect.
    ASSERT_TRUE(PumpUntil([&] { return s.events.size() == 2; }, 5000));
    // 10061 is the number that ECONNREFUSED maps to in the error table below. The refusal comes as
    // an event, not as an exception from Connect.
    EXPECT_EQ(s.events[1], "error 16/10061");
    for (int i = 0; i < 10; ++i)
        message_loop::Pump(5);
    EXPECT_EQ(s.events.size(), 2u);
}

TEST_F(SocketTest, HandlerFailuresAreDroppedAndEventsGoOn) {
    Recorder listener, client, server;
    Connected(listener, client, server);
    server.throwOnRead = true;
    client.Send("a", 1);
    // Also shows that the exception stays inside the loop: if it escaped, it would leave through
    // PumpUntil.
    ASSERT_TRUE(PumpUntil([&] { return server.Count("read") == 1; }, 5000));
    char c;
    // The handler threw before receiving, so the byte is still waiting. Taking it lets the socket
    // be watched again, and the close can then arrive.
    server.Receive(&c, 1);
    client.Close();
    EXPECT_TRUE(PumpUntil([&] { return server.Count("close") == 1; }, 5000));
}

TEST_F(SocketTest, HostAndServiceLookUps) {
    Recorder s;
    // Look-ups work without Create: s has no handle in this whole test.
    s.LookupHostByName("localhost");
    ASSERT_TRUE(PumpUntil([&] { return !s.events.empty(); }, 10000));
    EXPECT_EQ(s.events[0], "resolved 127.0.0.1");
    s.events.clear();
    s.LookupHost("127.0.0.1");  // by address
    ASSERT_TRUE(PumpUntil([&] { return !s.events.empty(); }, 10000));
    // Whether an address has a name depends on the machine's resolver setup, so both outcomes
    // pass.
    EXPECT_TRUE(s.events[0] == "resolved 127.0.0.1" || s.events[0].rfind("not found", 0) == 0) << s.events[0];
    s.events.clear();
    s.LookupHostByName("no-such-host.invalid");
    ASSERT_TRUE(PumpUntil([&] { return !s.events.empty(); }, 20000));
    // The number depends on the resolver: 11001 is what EAI_NONAME maps to, 11002 what EAI_AGAIN
    // maps to.
    EXPECT_TRUE(s.events[0] == "not found 11001" || s.events[0] == "not found 11002") << s.events[0];
    s.events.clear();
    // An unknown service yields the port passed in, here 4321.
    s.LookupService("no-such-service", 4321);
    ASSERT_TRUE(PumpUntil([&] { return !s.events.empty(); }, 10000));
    EXPECT_EQ(s.events[0], "port 4321");
    // Runs only where the system's service list knows http. Port 80 then shows that the list wins
    // over the 4321 passed in.
    if (getservbyname("http", "tcp") != nullptr) {
        s.events.clear();
        s.LookupService("http", 4321);
        ASSERT_TRUE(PumpUntil([&] { return !s.events.empty(); }, 10000));
        EXPECT_EQ(s.events[0], "port 80");
    }
}

TEST_F(SocketTest, LookUpCompletingAfterItsSocketWentCallsNothing) {
    auto closed = std::make_unique<Recorder>();
    auto destroyed = std::make_unique<Recorder>();
    closed->LookupHostByName("localhost");
    destroyed->LookupService("http", 1);
    closed->Close();  // no handle yet: the look-up goes all the same
    destroyed.reset();
    // Both tables are empty before any message is pumped, so the pending entries go with Close and
    // with the destructor, not when the answers arrive.
    EXPECT_EQ(SocketManager::Instance()->HostTable().Size(), 0u);
    EXPECT_EQ(SocketManager::Instance()->ServiceTable().Size(), 0u);
    Recorder witness;
    // This look-up starts last. Once its answer is in and the loop has run on for a while, late
    // answers to the earlier two have had their chance to do harm.
    witness.LookupHostByName("localhost");
    ASSERT_TRUE(PumpUntil([&] { return !witness.events.empty(); }, 10000));
    for (int i = 0; i < 10; ++i)
        message_loop::Pump(5);
    EXPECT_TRUE(closed->events.empty());
}

TEST(SocketAddress, DottedAddressesOnly) {
    EXPECT_EQ(ParseInternetAddr("127.0.0.1"), kLoopback);
    EXPECT_EQ(InternetAddrText(ParseInternetAddr("10.1.2.3")), "10.1.2.3");
    for (const char *bad : {"255.255.255.255", "1.2.3", "localhost", "", "1.2.3.4 ", "256.1.1.1"}) {
        try {
            ParseInternetAddr(bad);
            ADD_FAILURE() << bad;
        } catch (const Socket::X &e) {
            // Parsing involves no socket, so the exception carries a null one.
            EXPECT_EQ(e.GetSocket(), nullptr);
            EXPECT_NE(e.why().find("is not an IPv4 address"), std::string::npos) << e.why();
        }
    }
    EXPECT_FALSE(LocalHostName().empty());
}

TEST(SocketErrors, ErrnoAndResolverNumbers) {
    // Several errno values share a number: EAGAIN and EINPROGRESS both give 10035, ECONNRESET and
    // EPIPE both 10054. The last row, 12345, shows the fallback of 10022 for an unlisted value.
    struct Case {
        int err;
        uint32_t want;
    } cases[] = {{0, 0},
                 {EAGAIN, 10035},
                 {EINPROGRESS, 10035},
                 {ECONNREFUSED, 10061},
                 {ECONNRESET, 10054},
                 {EPIPE, 10054},
                 {ETIMEDOUT, 10060},
                 {ENOTCONN, 10057},
                 {EADDRINUSE, 10048},
                 {12345, 10022}};
    for (const Case &c : cases)
        EXPECT_EQ(ToNumber(WsaErrorFromErrno(c.err)), c.want) << c.err;
    EXPECT_EQ(ToNumber(WsaErrorFromResolver(EAI_NONAME, 0)), 11001u);
    EXPECT_EQ(ToNumber(WsaErrorFromResolver(EAI_AGAIN, 0)), 11002u);
    EXPECT_EQ(ToNumber(WsaErrorFromResolver(EAI_FAIL, 0)), 11003u);
    EXPECT_EQ(ToNumber(WsaErrorFromResolver(0, 0)), 0u);
}

TEST(SocketErrors, ExceptionNamesSocketAndErrorAndAsksTheSocket) {
    Recorder s;
    try {
        s.Send("x", 1);  // no handle
        ADD_FAILURE();
    } catch (const Socket::X &e) {
        EXPECT_EQ(e.GetSocket(), &s);
        EXPECT_EQ(e.Error(), 10009u);
        // A result of 0 from rfind with position 0 means "starts with". The prefix comes from
        // Recorder's DescribeError, so the exception did ask its socket for the text.
        EXPECT_EQ(e.why().rfind("recorder: Cannot send", 0), 0u) << e.why();
        EXPECT_NE(e.why().find("error 10009"), std::string::npos) << e.why();
    }
    // A plain TEST has no fixture and so no SocketInit, which makes Create fail.
    EXPECT_THROW(s.Create(), Socket::X);  // no manager
}

TEST(LookupTableTest, InsertFindRemove) {
    LookupTable<int, int> table;
    int a = 1, b = 2;
    table.Insert(1, &a);
    // A key that is taken raises, and the first entry stays in place.
    EXPECT_THROW(table.Insert(1, &b), xmsg);
    EXPECT_EQ(table.Find(1), &a);
    EXPECT_EQ(table.Find(2), nullptr);
    table.Insert(2, &b);
    // Hands back the pointers it removed. They point at locals here, so the table must not delete
    // them.
    EXPECT_EQ(table.RemoveWhere([&](int *p) { return p == &b; }), std::vector<int *>{&b});
    EXPECT_EQ(table.Remove(1), &a);
    EXPECT_EQ(table.Remove(1), nullptr);
    EXPECT_EQ(table.Size(), 0u);
}

TEST(MessageLoop, MessagesGoInOrderAndATargetThatWentGetsNone) {
    struct Target : MessageTarget {
        std::vector<uint32_t> got;
        void OnMessage(uint32_t m, uintptr_t, intptr_t) override {
            // Noted before the throw: message 2 counts as received, and 3 and 4 must still follow.
            got.push_back(m);
            if (m == 2)
                throw std::runtime_error("dropped");
        }
    };
    Target t;
    auto gone = std::make_unique<Target>();
    // The id is read while the object lives; posting goes by this id and not by pointer.
    MessageTargetId goneId = gone->TargetId();
    for (uint32_t m = 1; m <= 4; ++m)
        PostMessage(t.TargetId(), m);
    PostMessage(goneId, 9);
    gone.reset();
    // Four messages for t and one for the target that went: a message without a receiver still
    // counts as dispatched.
    EXPECT_EQ(message_loop::DispatchPendingMessages(), 5u);
    EXPECT_EQ(t.got, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(message_loop::DispatchPendingMessages(), 0u);
}
