// Sockets driven by window messages.
//
// Every Socket registers with the one SocketManager, a hidden message
// target: readiness of its descriptor becomes a socket event message
// (0x402) for the manager, which calls the socket's handler when the
// message comes round. Nothing blocks: a connect completes later as a
// connect event, a send that would block marks the socket write-blocked
// until the next write event, and host and service look-ups run on the
// look-up worker and complete as messages 0x400 and 0x401.
//
// Events follow the rules of Windows Sockets' message mode: a read event
// once, then again only after Receive (while data remains); a write event
// after the connect (or the accept), then only after a send that would
// block or went out in part; accept, connect and close once each.
// Sockets are known to the manager by an id of their own, never by the
// descriptor, which the system hands out again at once.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "platform/host_lookup.h"
#include "platform/lookup_table.h"
#include "platform/message_loop.h"
#include "platform/xmsg.h"

// The manager's messages.
enum class SocketMessage : uint32_t { HostLookupDone = 0x400, ServiceLookupDone = 0x401, Event = 0x402 };
constexpr uint32_t ToNumber(SocketMessage m) { return static_cast<uint32_t>(m); }

// Socket events: the low word of an event message's lParam; the high word
// holds a Windows Sockets error number.
enum class SocketEvent : uint16_t { Read = 1, Write = 2, Accept = 8, Connect = 16, Close = 32 };
inline constexpr uint32_t kSocketEventMask = 0x3B;  // every event above
constexpr intptr_t MakeEventParam(SocketEvent event, uint32_t error) {
    return static_cast<intptr_t>((error & 0xFFFFu) << 16 | static_cast<uint16_t>(event));
}

inline constexpr uint32_t kMaxSendChunk = 0x10000;  // bytes offered to one send
inline constexpr std::size_t kMaxSendPieces = 64;    // pieces offered to one send
// The longest queue of connections waiting to be accepted that the system
// allows: it cuts any larger backlog to its maximum (net.core.somaxconn).
// A short queue drops the connects of a crowd, and each dropped one waits
// a second or more before it tries again.
inline constexpr int kListenBacklog = INT_MAX;

// An IPv4 address in network byte order.
struct InternetAddr {
    uint32_t value = 0;
    bool operator==(const InternetAddr &) const = default;
};

struct InternetHost {
    std::string name;
    InternetAddr address;
};

// An IPv4 socket address; ports are given in host order.
class SocketAddrIN {
public:
    explicit SocketAddrIN(uint16_t port);  // any address
    SocketAddrIN(InternetAddr address, uint16_t port);
    const sockaddr_in &Raw() const noexcept { return sa_; }
    uint16_t Port() const noexcept;
    InternetAddr Address() const noexcept { return {sa_.sin_addr.s_addr}; }

private:
    sockaddr_in sa_{};
};

// The address of a dotted IPv4 text; anything else (the all-ones address
// too) raises Socket::X without a socket.
InternetAddr ParseInternetAddr(const std::string &text);
// The dotted text of an address.
std::string InternetAddrText(InternetAddr address);
// This machine's host name.
std::string LocalHostName();

class Socket {
public:
    // A socket failure: the text names the call that failed, the socket and
    // the Windows Sockets error, which is read when the exception is made.
    class X : public xmsg {
    public:
        X(std::string text, Socket *socket);
        Socket *GetSocket() const noexcept { return socket_; }
        uint32_t Error() const noexcept { return error_; }

    private:
        Socket *socket_;
        uint32_t error_;
    };

    Socket();
    // Closes the socket; what closing raises is dropped.
    virtual ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // Takes a descriptor (made non-blocking, sending without delay) and
    // reports its events to the manager; a socket that already has one
    // raises and changes nothing.
    void Register(int handle);
    // On (the default from Register on): each send leaves at once, so a
    // small reply never waits for the peer's delayed acknowledgement (a
    // 40 ms stall). Off: the system gathers small sends into full segments,
    // for a stream that never waits for an answer.
    void SetSendWithoutDelay(bool on) noexcept;
    // A new TCP socket, registered.
    void Create();
    // Takes a pending connection of listener.
    void Accept(Socket &listener);
    void Bind(const SocketAddrIN &address);
    void Listen();
    // Starts connecting; the outcome arrives as the connect event (with an
    // error number when it failed).
    void Connect(const SocketAddrIN &address);
    // Sends at most 64 KiB; returns the bytes taken, 0 when the send would
    // block. Anything short of what was offered sets write-blocked.
    uint32_t Send(const char *data, uint32_t length);
    // The same for pieces sent in order in one call (at most 64 KiB and
    // kMaxSendPieces pieces of them): what a queue of small buffers sends
    // at once.
    uint32_t Send(std::span<const std::string_view> pieces);
    // Returns the bytes received; 0 when nothing waits or the peer closed.
    uint32_t Receive(char *buffer, uint32_t size);
    // Forgets the handle and its pending events and look-ups, then closes it.
    void Close();
    std::string PeerAddressText() const;
    // Posts an event for this socket to the manager, to come back later.
    void PostEvent(SocketEvent event);

    void LookupHostByName(const std::string &name);
    void LookupHostByAddr(InternetAddr address);
    void LookupHost(const std::string &text);  // by address when the text is one
    void LookupService(const std::string &name, uint16_t defaultPort);

    int Handle() const noexcept { return handle_; }
    // The socket's key with the manager while it has a handle, else 0.
    uint32_t Id() const noexcept { return id_; }
    bool IsWriteBlocked() const noexcept { return writeBlocked_; }

    // The events. Every derived class says what each of them does.
    virtual void OnRead() = 0;
    virtual void OnWrite() = 0;
    virtual void OnAccept() = 0;
    virtual void OnConnect() = 0;
    virtual void OnClose() = 0;
    virtual void OnRegistered() = 0;
    virtual void OnError(uint32_t eventParam, uint32_t error) = 0;
    virtual void OnLookupError(uint32_t error) = 0;
    // Gives the text of a Socket::X raised for this socket; only formats.
    virtual std::string DescribeError(const std::string &text) = 0;
    virtual void OnServicePort(uint16_t networkPort) = 0;
    virtual void OnHostResolved(const InternetHost &host) = 0;
    virtual void OnHostNotFound(uint32_t error) = 0;

private:
    friend class SocketManager;
    enum class Mode : uint8_t { Unconnected, Connecting, Connected, Listening };

    // The watch of the descriptor: readiness turned into posted events.
    void OnReady(unsigned ready);
    void Arm();
    void Post(SocketEvent event, uint32_t error = 0);
    void CloseHandle(bool raise);
    void RequireNoHandle() const;
    void RegisterAs(int handle, bool accepted);
    static void SetSendWithoutDelay(int handle, bool on) noexcept;
    void RegisterOrClose(int fd, bool accepted);
    void ForgetLookups() noexcept;
    // A listener that found no descriptor for a connection stops watching
    // until a socket closes (traced once each time).
    void WaitForDescriptor(int err);
    [[noreturn]] void Fail(const char *what, int err);
    uint32_t Sent(ssize_t n, uint32_t offered);

    int handle_ = -1;
    uint32_t id_ = 0;
    bool writeBlocked_ = true;
    Mode mode_ = Mode::Unconnected;
    bool readArmed_ = false;
    bool writeArmed_ = false;
    bool closeSeen_ = false;
    bool waitingForDescriptor_ = false;
};

// A pending look-up: the socket that asked and, once completed, its result.
class AsyncTask {
public:
    explicit AsyncTask(Socket *receiver) : receiver_(receiver) {}
    virtual ~AsyncTask() = default;
    virtual void Done(uint32_t error) = 0;

    Socket *Receiver() const noexcept { return receiver_; }
    uintptr_t RequestHandle() const noexcept { return handle_; }
    void SetRequestHandle(uintptr_t handle) noexcept { handle_ = handle; }
    LookupResult &Result() noexcept { return result_; }

protected:
    Socket *receiver_;
    uintptr_t handle_ = 0;
    LookupResult result_;
};

class AsyncGetHostTask : public AsyncTask {
public:
    using AsyncTask::AsyncTask;
    void Done(uint32_t error) override;
};

class AsyncGetServiceTask : public AsyncTask {
public:
    AsyncGetServiceTask(Socket *receiver, uint16_t defaultPort) : AsyncTask(receiver), defaultPort_(defaultPort) {}
    void Done(uint32_t error) override;

private:
    uint16_t defaultPort_;  // host order
};

using AsyncTaskTable = LookupTable<uintptr_t, AsyncTask>;
using SocketTable = LookupTable<uint32_t, Socket>;

// The hidden target of every socket's events and look-ups; one per process.
class SocketManager : public MessageTarget {
public:
    SocketManager();
    ~SocketManager() override;
    static SocketManager *Instance() noexcept;

    void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void SocketEvent(uintptr_t socketId, intptr_t lParam);
    void LookupDone(AsyncTaskTable &table, uintptr_t requestHandle, intptr_t lParam);

    AsyncTaskTable &HostTable() noexcept { return hosts_; }
    AsyncTaskTable &ServiceTable() noexcept { return services_; }
    SocketTable &Sockets() noexcept { return sockets_; }

    // Starts a look-up for task and keeps it in table until it completes.
    void StartLookup(std::unique_ptr<AsyncTask> task, LookupRequest request, AsyncTaskTable &table,
                     SocketMessage message);
    // Drops the pending look-ups of socket.
    void ForgetLookupsOf(const Socket *socket) noexcept;

private:
    friend class Socket;
    // Listeners waiting for a descriptor: watched again when a socket closes.
    void WakeWaitingListeners();

    AsyncTaskTable hosts_;
    AsyncTaskTable services_;
    SocketTable sockets_;
    LookupWorker worker_;
    std::set<uint32_t> waitingListeners_;
};

// The start-up object: the socket manager lives as long as it does.
class SocketInit {
public:
    SocketInit();  // a second one while the first lives raises
    ~SocketInit();
    SocketInit(const SocketInit &) = delete;
    SocketInit &operator=(const SocketInit &) = delete;
};
