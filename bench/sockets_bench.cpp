// Trace lines per second sent to a trace host on the loopback interface,
// beside lines per second written to the trace file, in one run:
//   BENCH sockets file_lines_per_s <n>
//   BENCH sockets host_lines_per_s <n>    every byte received by the host
//   BENCH sockets trace_ratio_to_file <r> host rate / file rate
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/message_loop.h"
#include "trace_net/socket.h"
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
    return host > 0 ? 0 : 1;
}
