/*
 * Turns readiness of non-blocking TCP descriptors into posted messages and runs each socket's
 * handlers from them. The path of an event is Arm, which tells the message loop what to watch,
 * then OnReady, which posts an event and disarms it, then the manager's SocketEvent, which finds
 * the socket by id and calls its handler. Accept, Receive and a short Send arm the next event, so
 * a handler that makes no such call hears no more of that kind. Host and service look-ups take a
 * parallel path: StartLookup files a task under a request handle, and LookupDone takes it out and
 * reports to the socket. Both paths depend on the one running SocketManager, which must exist
 * before a socket registers, posts or looks anything up.
 */
#include "trace_net/socket.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/str_printf.h"
#include "platform/win_error.h"
#include "platform/wsa_error.h"
#include "trace_net/trace.h"

namespace {
// Set by the manager's constructor and cleared first in its destructor. Code that can run without
// a manager, such as closing a socket, tests it for null; the rest goes through RunningManager,
// which raises.
SocketManager *gManager = nullptr;
uint32_t gNextSocketId = 1;

// Ids count up from 1 and skip 0, which stands for a socket without a handle: after 0xFFFFFFFF is
// handed out the counter wraps to 0 and is put back to 1.
uint32_t NewSocketId() {
    uint32_t id = gNextSocketId++;
    if (gNextSocketId == 0)
        gNextSocketId = 1;
    return id;
}

SocketManager &RunningManager(Socket *socket) {
    if (!gManager) {
        // Socket::X reads the last error when it is made; zero keeps an unrelated number out of
        // the text.
        SetLastError(0);
        VTHROW(Socket::X("The socket manager is not running.", socket));
    }
    return *gManager;
}

// Connect failures that Windows reports through the connect event rather
// than from the call.
bool ReportedByConnectEvent(int err) {
    return err == ECONNREFUSED || err == ENETUNREACH || err == EHOSTUNREACH || err == ETIMEDOUT ||
           err == ECONNRESET || err == ECONNABORTED;
}

bool ParseDotted(const std::string &text, InternetAddr &out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1 || a.s_addr == INADDR_NONE)
        return false;
    out.value = a.s_addr;
    return true;
}
}  // namespace

SocketAddrIN::SocketAddrIN(uint16_t port) : SocketAddrIN(InternetAddr{htonl(INADDR_ANY)}, port) {}

SocketAddrIN::SocketAddrIN(InternetAddr address, uint16_t port) {
    sa_.sin_family = AF_INET;
    sa_.sin_port = htons(port);
    sa_.sin_addr.s_addr = address.value;
}

uint16_t SocketAddrIN::Port() const noexcept { return ntohs(sa_.sin_port); }

InternetAddr ParseInternetAddr(const std::string &text) {
    InternetAddr a;
    if (!ParseDotted(text, a)) {
        SetLastError(0);
        VTHROW(Socket::X("\"" + text + "\" is not an IPv4 address.", nullptr));
    }
    return a;
}

std::string InternetAddrText(InternetAddr address) {
    in_addr a{address.value};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string LocalHostName() {
    char name[257] = "";
    // One byte less than the buffer is offered, so the zero set at its end still terminates a name
    // that fills the rest.
    if (gethostname(name, sizeof name - 1) != 0) {
        SetLastSocketError(errno);
        VTHROW(Socket::X("Cannot read this machine's host name.", nullptr));
    }
    return name;
}

// The error number is captured in the initialiser list, before any formatting that might change
// it. DescribeError is the derived class's code: if it raises, the text built so far is kept and
// the original failure is still the one reported.
Socket::X::X(std::string text, Socket *socket) : xmsg(""), socket_(socket), error_(GetLastError()) {
    if (socket)
        text += StrPrintf(" (socket %u)", socket->Id());
    if (error_ != 0)
        text += StrPrintf(" (Windows Sockets error %u)", error_);
    if (socket) {
        try {
            text = socket->DescribeError(text);
        } catch (...) {
        }
    }
    SetWhy(std::move(text));
}

Socket::Socket() = default;

// Passes false because a destructor must not raise; a failing close is dropped.
Socket::~Socket() { CloseHandle(false); }

// Takes an errno value and stores it as the last error first, because the constructor of X picks
// it up from there.
void Socket::Fail(const char *what, int err) {
    SetLastSocketError(err);
    VTHROW(X(what, this));
}

void Socket::Register(int handle) { RegisterAs(handle, false); }

// Ownership of the descriptor passes when handle_ is set. A raise before that leaves it with the
// caller, a raise after it (from OnRegistered, say) leaves it with this socket; RegisterOrClose
// relies on the difference.
void Socket::RegisterAs(int handle, bool accepted) {
    RequireNoHandle();
    SocketManager &manager = RunningManager(this);
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0)
        Fail("Cannot make the socket non-blocking.", errno);
    SetSendWithoutDelay(handle, true);

    // What the descriptor is decides the events it starts with. An
    // accepted socket is connected even when the peer has reset it since
    // (it has no peer name then): its events report the reset, so its
    // owner closes it.
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    if (!accepted && getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
        mode_ = Mode::Listening;
        readArmed_ = true;
    } else if (accepted || getpeername(handle, reinterpret_cast<sockaddr *>(&peer), &peerLen) == 0) {
        mode_ = Mode::Connected;  // its first write event clears write-blocked
        readArmed_ = writeArmed_ = true;
    } else {
        mode_ = Mode::Unconnected;
        readArmed_ = writeArmed_ = false;
    }
    closeSeen_ = false;
    uint32_t id = NewSocketId();
    // Inserted before handle_ is set, so if the insert raises the socket still counts as having no
    // handle.
    manager.Sockets().Insert(id, this);
    handle_ = handle;
    id_ = id;
    // Stays set until the first write event is delivered, when SocketEvent clears it.
    writeBlocked_ = true;
    // The callback captures the id and descriptor instead of this, since the socket may be gone
    // when it runs. The id must still lead to a socket holding the same descriptor; otherwise the
    // stale watch removes itself.
    message_loop::Watch(handle, [id, handle](unsigned ready) {
        Socket *s = gManager ? gManager->Sockets().Find(id) : nullptr;
        if (s && s->handle_ == handle)
            s->OnReady(ready);
        else
            message_loop::Unwatch(handle);
    });
    Arm();
    // Comes last, so the handler sees a socket that has its id, its mode and its watch.
    OnRegistered();
}

void Socket::SetSendWithoutDelay(int handle, bool on) noexcept {
    // Not a TCP socket (a test's socket pair): nothing to change.
    int value = on ? 1 : 0;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

void Socket::SetSendWithoutDelay(bool on) noexcept {
    if (handle_ >= 0)
        SetSendWithoutDelay(handle_, on);
}

void Socket::RequireNoHandle() const {
    if (handle_ >= 0)
        VTHROW(xmsg("The socket is registered already."));
}

// Closes fd only when this socket did not take it over; once handle_ equals fd, CloseHandle will
// close it and a close here would be the second.
void Socket::RegisterOrClose(int fd, bool accepted) {
    try {
        RegisterAs(fd, accepted);
    } catch (...) {
        if (handle_ != fd)
            close(fd);
        throw;
    }
}

void Socket::Create() {
    RequireNoHandle();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        Fail("Cannot create a socket.", errno);
    RegisterOrClose(fd, false);
}

void Socket::Accept(Socket &listener) {
    // Checked before accept4, so a socket already in use does not take a connection off the
    // listener's queue and then have nowhere to put it.
    RequireNoHandle();
    int fd = accept4(listener.handle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Saved at once, because re-arming the listener below may change errno.
    int err = errno;
    // Accepting asks for the next accept event; without a descriptor to
    // take the connection the listener waits until a socket closes instead
    // (the connection waiting would bring the next event at once, for ever).
    if (listener.handle_ >= 0 && listener.mode_ == Mode::Listening) {
        if (fd < 0 && (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM))
            listener.WaitForDescriptor(err);
        else {
            listener.readArmed_ = true;
            listener.Arm();
        }
    }
    // Raised only after the listener has been dealt with, so one failed accept, such as a
    // connection that vanished meanwhile, does not stop later accept events.
    if (fd < 0)
        Fail("Cannot accept a connection.", err);
    RegisterOrClose(fd, true);
}

void Socket::Bind(const SocketAddrIN &address) {
    if (bind(handle_, reinterpret_cast<const sockaddr *>(&address.Raw()), sizeof(sockaddr_in)) != 0)
        Fail("Cannot bind the socket.", errno);
}

void Socket::Listen() {
    if (listen(handle_, kListenBacklog) != 0)
        Fail("Cannot listen on the socket.", errno);
    mode_ = Mode::Listening;
    readArmed_ = true;
    writeArmed_ = false;
    Arm();
}

// An outcome known at once is posted as an event too, so handlers see the same sequence whether
// the connect finishes now or later. Only failures outside ReportedByConnectEvent raise from the
// call itself.
void Socket::Connect(const SocketAddrIN &address) {
    if (handle_ < 0)
        Fail("Cannot connect a socket that was not created.", EBADF);
    int rc = connect(handle_, reinterpret_cast<const sockaddr *>(&address.Raw()), sizeof(sockaddr_in));
    int err = rc == 0 ? 0 : errno;
    if (rc == 0) {
        mode_ = Mode::Connected;
        readArmed_ = true;
        // The write event is posted by hand just below; arming it as well would bring a second
        // one.
        writeArmed_ = false;
        Arm();
        Post(SocketEvent::Connect);
        Post(SocketEvent::Write);
    } else if (err == EINPROGRESS || err == EAGAIN) {
        mode_ = Mode::Connecting;
        // In this mode Arm ignores the two armed flags and waits for writability; OnReady then
        // reads the outcome.
        Arm();
    } else if (ReportedByConnectEvent(err)) {
        mode_ = Mode::Unconnected;
        readArmed_ = writeArmed_ = false;
        Arm();
        Post(SocketEvent::Connect, ToNumber(WsaErrorFromErrno(err)));
    } else {
        Fail("Cannot connect the socket.", err);
    }
}

uint32_t Socket::Send(const char *data, uint32_t length) {
    const std::string_view piece(data, length);
    return Send(std::span<const std::string_view>(&piece, 1));
}

// Gathers the pieces into one sendmsg, cutting the last one to fit. With pieces of 40000, 40000
// and 100 bytes, the first goes in whole, the second gives 25536, and the total of 65536 ends the
// loop before the third. The caller must work out from the returned count which pieces are left.
uint32_t Socket::Send(std::span<const std::string_view> pieces) {
    if (handle_ < 0)
        Fail("Cannot send on a socket without a handle.", EBADF);
    iovec iov[kMaxSendPieces];
    std::size_t count = 0;
    uint32_t offered = 0;
    for (std::string_view piece : pieces) {
        if (count == kMaxSendPieces || offered == kMaxSendChunk)
            break;
        std::size_t take = std::min<std::size_t>(piece.size(), kMaxSendChunk - offered);
        // Empty pieces take no slot, so they do not count towards kMaxSendPieces.
        if (take == 0)
            continue;
        iov[count++] = {const_cast<char *>(piece.data()), take};
        offered += static_cast<uint32_t>(take);
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n;
    do
        n = sendmsg(handle_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return Sent(n, offered);
}

// What a send took; a failure other than would-block raises. Anything short
// of what was offered sets write-blocked and asks for the next write event.
uint32_t Socket::Sent(ssize_t n, uint32_t offered) {
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail("Cannot send on the socket.", errno);
        n = 0;
    }
    // If 65536 bytes were offered and 20000 taken, the socket becomes write-blocked and 20000 is
    // returned. A would-block counts as 0 taken.
    if (static_cast<uint32_t>(n) < offered) {
        writeBlocked_ = true;
        // While still connecting no arming is needed, since a successful connect posts a write
        // event anyway.
        if (mode_ == Mode::Connected) {
            writeArmed_ = true;
            Arm();
        }
    }
    return static_cast<uint32_t>(n);
}

uint32_t Socket::Receive(char *buffer, uint32_t size) {
    if (handle_ < 0)
        Fail("Cannot receive on a socket without a handle.", EBADF);
    ssize_t n;
    do
        n = recv(handle_, buffer, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    // Kept for the tests below, since Arm may overwrite errno.
    int err = errno;
    // Receiving asks for the next read event (or the close event).
    if (mode_ == Mode::Connected && !closeSeen_ && !readArmed_) {
        readArmed_ = true;
        Arm();
    }
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK)
            return 0;
        Fail("Cannot receive on the socket.", err);
    }
    return static_cast<uint32_t>(n);
}

void Socket::Close() { CloseHandle(true); }

// Leaves readArmed_ alone: OnReady cleared it when it posted the accept event, so the listener
// stays unwatched until WakeWaitingListeners. The flag keeps repeated failures from being traced
// again.
void Socket::WaitForDescriptor(int err) {
    if (waitingForDescriptor_ || !gManager)
        return;
    waitingForDescriptor_ = true;
    gManager->waitingListeners_.insert(id_);
    VTRACE(Error, "Socket %u cannot accept a connection (%s): it accepts again once a socket closes.", id_,
           err == EMFILE || err == ENFILE ? "no descriptor is left" : "no memory is left");
}

void SocketManager::WakeWaitingListeners() {
    std::set<uint32_t> ids;
    // Empties the shared set before arming anything. A listener that still finds no descriptor
    // puts itself back at its next accept.
    ids.swap(waitingListeners_);
    for (uint32_t id : ids) {
        if (Socket *s = sockets_.Find(id)) {
            s->waitingForDescriptor_ = false;
            s->readArmed_ = true;
            s->Arm();
        }
    }
}

// Clears the socket's state and its table entry before the descriptor goes, so events already
// posted under the old id find nothing. Calling it again without a handle only drops look-ups.
void Socket::CloseHandle(bool raise) {
    // Done even without a handle, because look-ups are tied to the socket object and may be
    // pending before it has one.
    ForgetLookups();
    if (handle_ < 0)
        return;
    int fd = handle_;
    uint32_t id = id_;
    handle_ = -1;
    id_ = 0;
    writeBlocked_ = true;
    mode_ = Mode::Unconnected;
    readArmed_ = writeArmed_ = closeSeen_ = false;
    waitingForDescriptor_ = false;
    if (gManager) {
        gManager->Sockets().Remove(id);
        gManager->waitingListeners_.erase(id);
    }
    // Must precede close: once closed, the number may be handed out again and the unwatch could
    // hit another socket's descriptor.
    message_loop::Unwatch(fd);
    int rc = close(fd);
    int err = errno;
    // The descriptor is free again: a listener that had none may accept.
    if (gManager && !gManager->waitingListeners_.empty())
        gManager->WakeWaitingListeners();
    // Linux has released the descriptor even when close reports EINTR, so that is not a failure
    // and must not be retried.
    if (rc != 0 && raise && err != EINTR)
        Fail("Cannot close the socket.", err);
}

void Socket::ForgetLookups() noexcept {
    if (gManager)
        gManager->ForgetLookupsOf(this);
}

std::string Socket::PeerAddressText() const {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (handle_ < 0 || getpeername(handle_, reinterpret_cast<sockaddr *>(&peer), &len) != 0) {
        // Without a handle getpeername was not called and errno would be stale, hence EBADF.
        SetLastSocketError(handle_ < 0 ? EBADF : errno);
        VTHROW(X("Cannot read the peer's address.", const_cast<Socket *>(this)));
    }
    return InternetAddrText({peer.sin_addr.s_addr});
}

void Socket::PostEvent(SocketEvent event) { Post(event); }

// Sends the id, not a pointer, so a message that outlives its socket is harmlessly dropped. The
// event and error share one parameter: a close (32) with error 10054 becomes 0x27460020.
void Socket::Post(SocketEvent event, uint32_t error) {
    SocketManager &manager = RunningManager(this);
    PostMessage(manager.TargetId(), ToNumber(SocketMessage::Event), id_, MakeEventParam(event, error));
}

// Recomputes the watch from mode_ and the armed flags, so it must be called after changing either
// for the change to take effect. An unconnected socket is watched for nothing.
void Socket::Arm() {
    if (handle_ < 0)
        return;
    unsigned interest = 0;
    if (mode_ == Mode::Connecting)
        interest = message_loop::kWantWrite;  // writable once the connect has an outcome
    else if (mode_ != Mode::Unconnected)
        interest = (readArmed_ ? message_loop::kWantRead : 0u) | (writeArmed_ ? message_loop::kWantWrite : 0u);
    message_loop::SetInterest(handle_, interest);
}

// Each branch disarms an event as it posts it. The descriptor usually remains ready until the
// handler has run, and would otherwise post the same event again and again.
void Socket::OnReady(unsigned ready) {
    using namespace message_loop;
    switch (mode_) {
    case Mode::Connecting: {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        // No error and not writable means the connect is still under way.
        if (err == 0 && !(ready & (kWritable | kFailed)))
            return;
        if (err == 0) {
            mode_ = Mode::Connected;
            readArmed_ = true;
            writeArmed_ = false;
            Arm();
            Post(SocketEvent::Connect);
            Post(SocketEvent::Write);
        } else {
            mode_ = Mode::Unconnected;
            readArmed_ = writeArmed_ = false;
            Arm();
            Post(SocketEvent::Connect, ToNumber(WsaErrorFromErrno(err)));
        }
        return;
    }
    case Mode::Listening:
        if (readArmed_ && (ready & (kReadable | kFailed))) {
            readArmed_ = false;
            Arm();
            Post(SocketEvent::Accept);
        }
        return;
    case Mode::Connected: {
        bool posted = false;
        if (readArmed_ && (ready & (kReadable | kFailed))) {
            char c;
            // Peeking at one byte tells data, end of stream and failure apart while leaving the
            // byte for Receive. A would-block or an interruption posts nothing and stays armed.
            ssize_t n = recv(handle_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                readArmed_ = false;
                Post(SocketEvent::Read);
                posted = true;
            } else if (n == 0) {
                readArmed_ = false;
                closeSeen_ = true;
                Post(SocketEvent::Close);
                posted = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                readArmed_ = false;
                closeSeen_ = true;
                Post(SocketEvent::Close, ToNumber(WsaErrorFromErrno(errno)));
                posted = true;
            }
        }
        if (writeArmed_ && (ready & (kWritable | kFailed))) {
            writeArmed_ = false;
            Post(SocketEvent::Write);
            posted = true;
        }
        // A failure that no wanted event reports would make the descriptor
        // ready for ever: stop watching it.
        if ((ready & kFailed) && !posted)
            readArmed_ = writeArmed_ = false;
        Arm();
        return;
    }
    case Mode::Unconnected: Arm(); return;
    }
}

void Socket::LookupHostByName(const std::string &name) {
    SocketManager &manager = RunningManager(this);
    manager.StartLookup(std::make_unique<AsyncGetHostTask>(this), {LookupRequest::Kind::HostByName, name, 0},
                        manager.HostTable(), SocketMessage::HostLookupDone);
}

void Socket::LookupHostByAddr(InternetAddr address) {
    SocketManager &manager = RunningManager(this);
    manager.StartLookup(std::make_unique<AsyncGetHostTask>(this),
                        {LookupRequest::Kind::HostByAddr, std::string(), address.value}, manager.HostTable(),
                        SocketMessage::HostLookupDone);
}

void Socket::LookupHost(const std::string &text) {
    InternetAddr a;
    if (ParseDotted(text, a))
        LookupHostByAddr(a);
    else
        LookupHostByName(text);
}

void Socket::LookupService(const std::string &name, uint16_t defaultPort) {
    SocketManager &manager = RunningManager(this);
    manager.StartLookup(std::make_unique<AsyncGetServiceTask>(this, defaultPort),
                        {LookupRequest::Kind::Service, name, 0}, manager.ServiceTable(),
                        SocketMessage::ServiceLookupDone);
}

void AsyncGetHostTask::Done(uint32_t error) {
    switch (static_cast<WsaError>(error)) {
    case WsaError::None:
        receiver_->OnHostResolved({result_.name, {result_.address}});
        return;
    case WsaError::HostNotFound:
    case WsaError::TryAgain:
    // A temporary failure (TryAgain) is reported as not found too; the handler can tell them apart
    // by the error number.
    case WsaError::NoData: receiver_->OnHostNotFound(error); return;
    default: receiver_->OnLookupError(error); return;
    }
}

// The port falls back to the default both when the service is unknown and when the answer holds
// port 0: with a default of 8080, either case delivers htons(8080). Other errors go to
// OnLookupError.
void AsyncGetServiceTask::Done(uint32_t error) {
    if (error == 0) {
        uint16_t port = ntohs(result_.port);
        receiver_->OnServicePort(htons(port ? port : defaultPort_));
    } else if (static_cast<WsaError>(error) == WsaError::NoData) {
        receiver_->OnServicePort(htons(defaultPort_));
    } else {
        receiver_->OnLookupError(error);
    }
}

SocketManager::SocketManager() { gManager = this; }

SocketManager::~SocketManager() {
    // Cleared before the members go, so a socket that outlives the manager can still close without
    // reaching into its tables.
    gManager = nullptr;
    for (AsyncTask *task : hosts_.RemoveAll()) {
        worker_.Forget(task->RequestHandle());
        delete task;
    }
    for (AsyncTask *task : services_.RemoveAll()) {
        worker_.Forget(task->RequestHandle());
        delete task;
    }
}

SocketManager *SocketManager::Instance() noexcept { return gManager; }

void SocketManager::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (static_cast<SocketMessage>(message)) {
    case SocketMessage::HostLookupDone: LookupDone(hosts_, wParam, lParam); return;
    case SocketMessage::ServiceLookupDone: LookupDone(services_, wParam, lParam); return;
    case SocketMessage::Event: SocketEvent(wParam, lParam); return;
    }
}

void SocketManager::SocketEvent(uintptr_t socketId, intptr_t lParam) {
    // The cast below would cut a larger value down to another socket's id: 0x100000001 would reach
    // socket 1.
    if (socketId > UINT32_MAX)
        return;
    Socket *s = sockets_.Find(static_cast<uint32_t>(socketId));
    if (!s)
        return;  // closed after the event was posted
    uint32_t param = static_cast<uint32_t>(lParam);
    uint32_t error = param >> 16;
    try {
        // An error takes precedence over the kind of event, so a failed connect arrives at OnError
        // and not at OnConnect; the event number is still in the low word of param.
        if (error != 0) {
            s->OnError(param, error);
            return;
        }
        switch (static_cast<::SocketEvent>(param & 0xFFFF)) {
        case ::SocketEvent::Read: s->OnRead(); return;
        case ::SocketEvent::Write:
            // Cleared before the handler, whose own short send may set it again.
            s->writeBlocked_ = false;
            s->OnWrite();
            return;
        case ::SocketEvent::Accept: s->OnAccept(); return;
        case ::SocketEvent::Connect: s->OnConnect(); return;
        case ::SocketEvent::Close: s->OnClose(); return;
        }
        // Reached for an event number that matches no case; error 0 marks it as such.
        s->OnError(param, 0);
    } catch (...) {
        // Event handlers may raise anything; the event ends here.
    }
}

void SocketManager::LookupDone(AsyncTaskTable &table, uintptr_t requestHandle, intptr_t lParam) {
    std::unique_ptr<AsyncTask> task(table.Remove(requestHandle));
    // Taken before the task is tested, so a result whose socket has closed is collected as well.
    std::optional<LookupResult> result = worker_.Take(requestHandle);
    if (!task)
        return;  // its socket closed meanwhile
    if (result)
        task->Result() = std::move(*result);
    try {
        task->Done(static_cast<uint32_t>(lParam) >> 16);
    } catch (...) {
    }
}

// The worker starts first because the table needs its request handle as key. If the insert raises,
// the request is forgotten and the unique_ptr deletes the task.
void SocketManager::StartLookup(std::unique_ptr<AsyncTask> task, LookupRequest request, AsyncTaskTable &table,
                                SocketMessage message) {
    uintptr_t handle = worker_.Start(std::move(request), TargetId(), ToNumber(message));
    task->SetRequestHandle(handle);
    try {
        table.Insert(handle, task.get());
    } catch (...) {
        worker_.Forget(handle);
        throw;
    }
    // From here the table's entry owns the task, until LookupDone, ForgetLookupsOf or the
    // manager's destructor removes and deletes it.
    task.release();
}

// Without this a completed look-up would call a handler on a deleted socket. A completion message
// already on its way finds no task and ends in LookupDone. Raises are swallowed because the
// socket's destructor comes through here.
void SocketManager::ForgetLookupsOf(const Socket *socket) noexcept {
    try {
        for (AsyncTaskTable *table : {&hosts_, &services_})
            for (AsyncTask *task : table->RemoveWhere([socket](AsyncTask *t) { return t->Receiver() == socket; })) {
                worker_.Forget(task->RequestHandle());
                delete task;
            }
    } catch (...) {
    }
}

SocketInit::SocketInit() {
    if (SocketManager::Instance())
        VTHROW(xmsg("The socket manager is running already."));
    // The pointer is not kept here: the constructor publishes the object through Instance, where
    // the destructor below fetches it to delete it.
    new SocketManager;
}

SocketInit::~SocketInit() {
    SocketManager *manager = SocketManager::Instance();
    if (!manager) {
        VTRACE(Error, "The socket manager was gone before its start-up object.");
        return;
    }
    delete manager;
}
