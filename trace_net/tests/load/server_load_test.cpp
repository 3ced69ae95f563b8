// The connection server under load: 200 clients at once, 5,000 lines each,
// every line answered once and in order, while other clients connect and
// vanish or send one endless line. Prints the time and the peak resident set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/str_printf.h"
#include "platform/message_loop.h"
#include "trace_net/server_socket.h"
#include "trace_net/tests/echo_server.h"
#include "trace_net/tests/loopback.h"

namespace {
constexpr int kClients = 200;
constexpr int kLines = 5000;
constexpr int kTimeLimitMs = 240000;

// Reads the kernel's high-water mark of resident memory, in kB, or gives -1 when the entry is
// absent. It covers the whole process, so the clients' own text counts as well as the server's
// buffers.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// All requests are built in out beforehand and sent marks how far they have gone. After each
// parse, in holds just the unfinished tail of an answer, and answered doubles as the number of the
// next line expected.
struct Client {
    loopback::Fd fd;
    std::string out;
    std::size_t sent = 0;
    std::string in;
    int answered = 0;
    bool ended = false;
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Runs every client on one thread; returns what went wrong, empty when nothing.
std::string RunClients(uint16_t port, std::atomic<bool> &done) {
    std::vector<Client> clients(kClients);
    for (int i = 0; i < kClients; ++i) {
        clients[i].fd = loopback::Connect(port);
        if (!clients[i].fd)
            return StrPrintf("client %d cannot connect", i);
        SetNonBlocking(clients[i].fd.Get());
        for (int n = 0; n < kLines; ++n)
            clients[i].out += StrPrintf("c%d %d\n", i, n);
    }
    // Clients that come and go at once, with or without a half line.
    for (int i = 0; i < 20; ++i) {
        loopback::Fd gone = loopback::Connect(port);
        if (i % 2)
            loopback::SendAll(gone.Get(), "half a li");
        if (i % 3 == 0)
            loopback::Abort(gone);
    }
    // This client's bytes never contain an LF, so the server keeps meeting input longer than its
    // 256-byte line size while the others are served.
    loopback::Fd endless = loopback::Connect(port);
    SetNonBlocking(endless.Get());
    const std::string noLineEnd(16384, 'z');

    int finished = 0;
    std::string error;
    double start = loopback::NowMs();
    while (finished < kClients && error.empty()) {
        if (loopback::NowMs() - start > kTimeLimitMs)
            return StrPrintf("time is up with %d of %d clients answered in full", finished, kClients);
        std::vector<pollfd> fds;
        // Entry i of fds must belong to client i, because the loop below pairs them by index; the
        // endless client therefore goes last. POLLOUT is requested only while a client has unsent
        // text, as an idle writable socket would make poll return at once.
        for (Client &c : clients)
            fds.push_back({c.fd.Get(), static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0)), 0});
        fds.push_back({endless.Get(), POLLOUT, 0});
        poll(fds.data(), fds.size(), 100);
        send(endless.Get(), noLineEnd.data(), noLineEnd.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < kClients; ++i) {
            Client &c = clients[i];
            if (fds[i].revents & POLLOUT) {
                ssize_t n = send(c.fd.Get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    c.sent += static_cast<std::size_t>(n);
            }
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = recv(c.fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
            // A close counts as an error even for a client that has all its answers, since the
            // server is expected to keep every connection open until the run ends.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                error = StrPrintf("client %d lost its connection after %d answers", i, c.answered);
                break;
            }
            if (n < 0)
                continue;
            c.in.append(buf, static_cast<std::size_t>(n));
            std::size_t at = 0, lf;
            // A receive can end inside an answer. From "c3 7\nc3 8\nc3" two answers are checked,
            // at stops at 10, and the last "c3" stays for the next receive.
            while ((lf = c.in.find('\n', at)) != std::string::npos) {
                std::string want = StrPrintf("c%d %d", i, c.answered);
                if (c.in.compare(at, lf - at, want) != 0) {
                    error = StrPrintf("client %d: answer \"%s\" where \"%s\" was due", i,
                                      c.in.substr(at, lf - at).c_str(), want.c_str());
                    break;
                }
                ++c.answered;
                at = lf + 1;
            }
            c.in.erase(0, at);
            if (c.answered > kLines)
                error = StrPrintf("client %d got more answers than lines", i);
            else if (c.answered == kLines && !c.ended) {
                c.ended = true;
                ++finished;
            }
        }
    }
    done = true;
    return error;
}
}  // namespace

TEST(ServerLoad, TwoHundredClientsEveryLineAnsweredOnceInOrder) {
    // SocketInit comes first because the listener registers with the socket manager as it is
    // built. Destruction runs in reverse, so the manager outlives the listener.
    SocketInit sockets;
    ServerStartup server;
    EchoListener listener(256);
    std::atomic<bool> done{false};
    std::string error;
    double start = loopback::NowMs();
    // The server runs on this thread inside the pump, so the blocking clients need their own. The
    // lambda sets done again because the early returns of RunClients skip it, which would leave
    // the pump waiting.
    std::thread clients([&] { error = RunClients(listener.Port(), done); done = true; });
    // The extra ten seconds let the clients reach their own time limit first and report how many
    // had finished.
    message_loop::PumpUntil([&] { return done.load(); }, kTimeLimitMs + 10000);
    // The join has to precede any use of error: done can be set before the other thread has stored
    // its result.
    clients.join();
    double seconds = (loopback::NowMs() - start) / 1000.0;
    EXPECT_EQ(error, "");
    // A lower bound only, since the 20 short visits and the endless client may be accepted too, up
    // to 221 in all.
    EXPECT_GE(listener.accepted, kClients);
    std::printf("load test: %d clients x %d lines answered in %.1f s (%.0f lines/s), peak RSS %ld kB\n", kClients,
                kLines, seconds, kClients * kLines / seconds, PeakRssKb());
}
