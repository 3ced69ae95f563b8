// Trace lines per second sent to a trace host on the loopback interface,
// beside lines per second written to the trace file, in one run:
//   BENCH sockets file_lines_per_s <n>
//   BENCH sockets host_lines_per_s <n>    every byte received by the host
//   BENCH sockets trace_ratio_to_file <r> host rate / file rate
// The connection server's line echo beside a plain echo written with poll(),
// the same clients against each, every answer checked byte for byte:
//   BENCH sockets pipelined_lines_per_s <n>          16 clients, 256 lines in flight each
//   BENCH sockets pipelined_poll_echo_lines_per_s <n>
//   BENCH sockets pipelined_ratio_to_poll_echo <r>   server rate / poll echo rate
//   BENCH sockets pingpong_round_trips_per_s <n>     one client, one line in flight
//   BENCH sockets pingpong_poll_echo_round_trips_per_s <n>
//   BENCH sockets pingpong_ratio_to_poll_echo <r>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/best_of.h"
#include "platform/message_loop.h"
#include "trace_net/server_socket.h"
#include "trace_net/socket.h"
#include "trace_net/tests/echo_server.h"
#include "trace_net/trace.h"

namespace {
constexpr int kLines = 200000;
const std::string kText(64, 't');  // with the stamp and line end a line is about 80 bytes

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double FileRate(const std::string &dir) {
    TraceSetDirectory(dir);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i)
        TracePrintf("%s %d", kText.c_str(), i);
    double s = Seconds(start);
    TraceResetForTesting();
    return kLines / s;
}

double HostRate() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(listener, 1);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);

    std::atomic<long> lines{0};
    std::atomic<bool> stop{false};
    std::thread host([&] {
        int peer = accept(listener, nullptr, nullptr);
        char buf[1 << 16];
        while (!stop) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            long ends = 0;
            for (ssize_t i = 0; i < n; ++i)
                ends += buf[i] == '\n';
            lines += ends;
        }
        close(peer);
    });

    SocketInit sockets;
    SetTracePort(ntohs(sa.sin_port));
    TraceToHost("127.0.0.1");
    message_loop::PumpUntil([] { return TraceHostQueuedBytes() == 0; }, 5000);
    TracePrintf("connected");
    message_loop::PumpUntil([&] { return lines.load() == 1; }, 5000);

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        TracePrintf("%s %d", kText.c_str(), i);
        if (i % 64 == 0)
            message_loop::Pump(0);  // the window loop runs between the tool's work
    }
    message_loop::PumpUntil([&] { return lines.load() == kLines + 1 || !TraceHostOn(); }, 60000);
    double s = Seconds(start);
    bool complete = lines.load() == kLines + 1;
    stop = true;
    TraceResetForTesting();
    host.join();
    close(listener);
    if (!complete) {
        std::fprintf(stderr, "the trace host received %ld of %d lines\n", lines.load() - 1, kLines);
        return 0;
    }
    return kLines / s;
}
// The echo clients: each connection sends its lines, at most window of them
// unanswered, and checks every byte that comes back. Runs on a thread of
// its own; returns false when an answer was wrong or missing.
struct EchoLoad {
    int connections;
    int lines;   // per connection
    int window;  // lines in flight per connection
};

struct ClientConnection {
    int fd = -1;
    std::string_view out;            // every line this connection sends
    std::span<const std::size_t> ends;  // offset after each line
    std::size_t sent = 0;            // lines sent
    std::size_t answeredBytes = 0;
    std::size_t answered = 0;        // lines answered
};

// The lines of each connection and the offset after each line, made once.
struct EchoScript {
    std::vector<std::string> out;
    std::vector<std::vector<std::size_t>> ends;
};

EchoScript MakeScript(const EchoLoad &load) {
    EchoScript script;
    for (int i = 0; i < load.connections; ++i) {
        std::string out;
        std::vector<std::size_t> ends;
        for (int n = 0; n < load.lines; ++n) {
            out += "client " + std::to_string(i) + " line " + std::to_string(n) + " of the echo load\n";
            ends.push_back(out.size());
        }
        script.out.push_back(std::move(out));
        script.ends.push_back(std::move(ends));
    }
    return script;
}

bool RunEchoClients(uint16_t port, const EchoLoad &load, const EchoScript &script) {
    std::vector<ClientConnection> cs(static_cast<std::size_t>(load.connections));
    for (int i = 0; i < load.connections; ++i) {
        ClientConnection &c = cs[static_cast<std::size_t>(i)];
        c.out = script.out[static_cast<std::size_t>(i)];
        c.ends = script.ends[static_cast<std::size_t>(i)];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c.fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            return false;
        int on = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    }
    const std::size_t total = static_cast<std::size_t>(load.lines);
    std::vector<pollfd> fds(cs.size());
    std::size_t finished = 0;
    bool ok = true;
    char buf[1 << 16];
    while (ok && finished < cs.size()) {
        for (std::size_t i = 0; i < cs.size(); ++i) {
            ClientConnection &c = cs[i];
            bool mayStart = c.sent < total && c.sent < c.answered + static_cast<std::size_t>(load.window);
            fds[i] = {c.fd, static_cast<short>(POLLIN | (mayStart ? POLLOUT : 0)), 0};
        }
        if (poll(fds.data(), fds.size(), 10000) <= 0)
            return false;
        for (std::size_t i = 0; i < cs.size() && ok; ++i) {
            ClientConnection &c = cs[i];
            if (fds[i].revents & POLLIN) {
                ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    ok = n < 0 && errno == EAGAIN;
                    continue;
                }
                std::size_t got = static_cast<std::size_t>(n);
                if (c.answeredBytes + got > c.out.size() || c.out.compare(c.answeredBytes, got, buf, got) != 0) {
                    ok = false;
                    break;
                }
                c.answeredBytes += got;
                while (c.answered < total && c.ends[c.answered] <= c.answeredBytes)
                    ++c.answered;
                if (c.answered == total)
                    ++finished;
            }
            // The lines the window allows, in one send.
            if (fds[i].revents & POLLOUT) {
                std::size_t upTo = std::min(total, c.answered + static_cast<std::size_t>(load.window));
                if (upTo > c.sent) {
                    std::size_t from = c.sent ? c.ends[c.sent - 1] : 0;
                    ssize_t n = send(c.fd, c.out.data() + from, c.ends[upTo - 1] - from, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        std::size_t at = from + static_cast<std::size_t>(n);
                        while (c.sent < total && c.ends[c.sent] <= at)
                            ++c.sent;
                        if (c.sent < total && at > (c.sent ? c.ends[c.sent - 1] : 0)) {
                            // A line sent in part: the rest goes at once, blocking.
                            fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
                            send(c.fd, c.out.data() + at, c.ends[c.sent] - at, MSG_NOSIGNAL);
                            fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
                            ++c.sent;
                        }
                    }
                }
            }
        }
    }
    for (ClientConnection &c : cs)
        close(c.fd);
    return ok;
}

int LoopbackListener(uint16_t &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(fd, SOMAXCONN);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// The plain echo: poll() over the listener and its connections, each
// connection's bytes sent back as they came, what the peer cannot take yet
// kept until it can.
void PollEcho(int listener, const std::atomic<bool> &stop) {
    struct Peer {
        int fd;
        std::string pending;
    };
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    char buf[1 << 16];
    while (!stop) {
        fds.assign(1, {listener, POLLIN, 0});
        for (const Peer &p : peers)
            fds.push_back({p.fd, static_cast<short>(p.pending.empty() ? POLLIN : POLLOUT), 0});
        if (poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            Peer &p = peers[i - 1];
            if (fds[i].revents & POLLOUT) {
                ssize_t n = send(p.fd, p.pending.data(), p.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    p.pending.erase(0, static_cast<std::size_t>(n));
            } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n == 0 || errno != EAGAIN) {
                        close(p.fd);
                        p.fd = -1;
                    }
                    continue;
                }
                ssize_t s = send(p.fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
                std::size_t done = s > 0 ? static_cast<std::size_t>(s) : 0;
                p.pending.assign(buf + done, static_cast<std::size_t>(n) - done);
            }
        }
        std::erase_if(peers, [](const Peer &p) { return p.fd < 0; });
        if (fds[0].revents & POLLIN) {
            int fd;
            while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                peers.push_back({fd, std::string()});
            }
        }
    }
    for (const Peer &p : peers)
        close(p.fd);
}

// Lines (or round trips) per second against the poll echo.
double PollEchoRate(const EchoLoad &load) {
    uint16_t port = 0;
    int listener = LoopbackListener(port);
    std::atomic<bool> stop{false};
    std::thread server([&] { PollEcho(listener, stop); });
    bool ok = true;
    const EchoScript script = MakeScript(load);
    double s = BestSeconds(5, [&] { ok = ok && RunEchoClients(port, load, script); });
    stop = true;
    server.join();
    close(listener);
    if (!ok)
        std::fprintf(stderr, "the poll echo gave a wrong or missing answer\n");
    return ok ? double(load.connections) * load.lines / s : 0;
}

// The same against the connection server, run by the message loop.
double ServerRate(const EchoLoad &load) {
    SocketInit sockets;
    ServerStartup startup;
    EchoListener listener(1024);
    std::atomic<bool> done{false};
    bool ok = true;
    const EchoScript script = MakeScript(load);
    double s = BestSeconds(5, [&] {
        done = false;
        std::thread clients([&] {
            ok = ok && RunEchoClients(listener.Port(), load, script);
            done = true;
        });
        message_loop::PumpUntil([&] { return done.load(); }, 120000);
        clients.join();
    });
    // The connections close; let the dispatcher delete them.
    message_loop::PumpUntil([] { return ServerSocket::Queue()->alive.empty(); }, 5000);
    if (!ok)
        std::fprintf(stderr, "the connection server gave a wrong or missing answer\n");
    return ok ? double(load.connections) * load.lines / s : 0;
}
}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / ("velmor-sockets-bench-" + std::to_string(getpid())))
                          .string();
    std::filesystem::create_directories(dir);
    double file = FileRate(dir);
    double host = HostRate();
    std::filesystem::remove_all(dir);
    std::printf("BENCH sockets file_lines_per_s %.0f\n", file);
    std::printf("BENCH sockets host_lines_per_s %.0f\n", host);
    std::printf("BENCH sockets trace_ratio_to_file %.2f\n", host / file);

    const EchoLoad pipelined{16, 50000, 256};
    const EchoLoad pingpong{1, 10000, 1};
    double ours = ServerRate(pipelined);
    double plain = PollEchoRate(pipelined);
    std::printf("BENCH sockets pipelined_lines_per_s %.0f\n", ours);
    std::printf("BENCH sockets pipelined_poll_echo_lines_per_s %.0f\n", plain);
    std::printf("BENCH sockets pipelined_ratio_to_poll_echo %.2f\n", plain > 0 ? ours / plain : 0);
    double oursPing = ServerRate(pingpong);
    double plainPing = PollEchoRate(pingpong);
    std::printf("BENCH sockets pingpong_round_trips_per_s %.0f\n", oursPing);
    std::printf("BENCH sockets pingpong_poll_echo_round_trips_per_s %.0f\n", plainPing);
    std::printf("BENCH sockets pingpong_ratio_to_poll_echo %.2f\n", plainPing > 0 ? oursPing / plainPing : 0);
    return host > 0 && ours > 0 && plain > 0 && oursPing > 0 && plainPing > 0 ? 0 : 1;
}
