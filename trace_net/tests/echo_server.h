// A small line server for tests: every line that comes in goes back with
// its LF. The listener accepts on 127.0.0.1 only and refuses other peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "core/buf.h"
#include "trace_net/server_socket.h"

// Accepts loopback clients and sends each finished line back, keeping counters and flags that
// tests read directly. The listener's OnAccept creates a connection, lets it accept from the
// listener, and publishes it through last once the peer check, if on, has passed. Input then
// reaches OnInput, which queues the echo on the connection's output or, in raw mode, only reports
// bytes as used. A connection's destructor writes to the listener's deletion flag, so the listener
// has to outlive its connections.
class EchoConnection : public ServerSocket {
public:
    explicit EchoConnection(std::size_t lineSize, bool *deleted = nullptr) : ServerSocket(lineSize), deleted_(deleted) {}
    ~EchoConnection() override {
        if (deleted_)
            *deleted_ = true;
    }

    std::vector<std::string> lines;  // kept when keepLines
    bool keepLines = false;
    int tooLong = 0;
    int inputs = 0;
    std::size_t rawTake = 0;  // raw mode: bytes used per call
    int marks = 0;

    void Mark() { ++marks; }
    void Fail() { throw xmsg("task failed"); }

    std::size_t OnInput(const char *data, std::size_t length) override {
        ++inputs;
        // Nothing is echoed in raw mode. With rawTake 4, ten waiting bytes go in calls of 4, 4 and
        // 2; with the default 0 they stay in the ring.
        if (GetInputMode() == InputMode::Raw)
            return std::min(rawTake, length);
        // Relies on the NUL that ReadLine puts after the line. Its CR and LF are already gone, so
        // "abc\r\n" goes back as "abc\n".
        std::string_view line(data);
        if (keepLines)
            lines.emplace_back(line);
        Output().Write(line);
        Output().Write(std::string_view("\n"));
        return 0;
    }
    void OnLineTooLong() override { ++tooLong; }
    void OnAccept() override {}
    void OnConnect() override {}
    void OnRegistered() override {}
    void OnLookupError(uint32_t) override {}
    std::string DescribeError(const std::string &text) override { return "echo connection: " + text; }
    void OnServicePort(uint16_t) override {}
    void OnHostResolved(const InternetHost &) override {}
    void OnHostNotFound(uint32_t) override {}

private:
    bool *deleted_;
};

class EchoListener : public Socket {
public:
    explicit EchoListener(std::size_t lineSize) : lineSize_(lineSize) {
        Create();
        // Port 0 lets the system choose a free port; Port() asks the socket which one it got.
        Bind(SocketAddrIN(InternetAddr{htonl(INADDR_LOOPBACK)}, 0));
        Listen();
    }
    uint16_t Port() const {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(Handle(), reinterpret_cast<sockaddr *>(&sa), &len);
        return ntohs(sa.sin_port);
    }

    EchoConnection *last = nullptr;  // valid until the dispatcher deletes it
    bool lastDeleted = false;
    int accepted = 0;
    int acceptFailures = 0;
    bool keepLines = false;
    bool checkPeer = true;  // off: a server that accepts whoever comes

    void OnAccept() override {
        auto *c = new EchoConnection(lineSize_, &lastDeleted);
        c->keepLines = keepLines;
        try {
            c->Accept(*this);
            // The server's own peer check: loopback peers only.
            if (checkPeer && c->PeerAddressText() != "127.0.0.1") {
                delete c;
                return;
            }
        } catch (const Socket::X &) {
            // Only Socket::X counts as an accept failure; other exceptions just drop the
            // connection.
            ++acceptFailures;
            delete c;
            return;
        } catch (...) {
            delete c;
            return;
        }
        // Cleared only after success, because deleting a refused connection sets this same shared
        // flag.
        lastDeleted = false;
        last = c;
        ++accepted;
    }
    void OnRead() override {}
    void OnWrite() override {}
    void OnConnect() override {}
    void OnClose() override {}
    void OnRegistered() override {}
    void OnError(uint32_t, uint32_t) override {}
    void OnLookupError(uint32_t) override {}
    std::string DescribeError(const std::string &text) override { return "echo listener: " + text; }
    void OnServicePort(uint16_t) override {}
    void OnHostResolved(const InternetHost &) override {}
    void OnHostNotFound(uint32_t) override {}

private:
    std::size_t lineSize_;
};
