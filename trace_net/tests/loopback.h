// Plain loopback peers for socket tests: a listener on 127.0.0.1 with a
// port of the system's choice, and helpers that read what a peer sent.
// Everything here stays on the loopback interface.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace loopback {

inline uint32_t Address() { return htonl(INADDR_LOOPBACK); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class Listener {
public:
    Listener() {
        fd_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = Address();
        ::bind(fd_.Get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(fd_.Get(), 512);
        socklen_t len = sizeof sa;
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    uint16_t Port() const { return port_; }
    int Handle() const { return fd_.Get(); }
    // Waits up to timeoutMs for a connection.
    Fd Accept(int timeoutMs) {
        pollfd p{fd_.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return Fd();
        return Fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    void Close() { fd_.Reset(); }

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A port nothing listens on: bound once, then released.
inline uint16_t ClosedPort() {
    Listener l;
    uint16_t port = l.Port();
    l.Close();
    return port;
}

// A blocking client connected to 127.0.0.1:port.
inline Fd Connect(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = Address();
    if (::connect(fd.Get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return Fd();
    return fd;
}

// Appends what fd has ready within timeoutMs; false at end of stream or error.
inline bool ReadSome(int fd, std::string &out, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return true;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

inline void SendAll(int fd, const std::string &text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

// Closes with a reset instead of an orderly end.
inline void Abort(Fd &fd) {
    linger l{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.Reset();
}

// CPU time of this process (user + system), in milliseconds.
inline double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

inline double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace loopback
