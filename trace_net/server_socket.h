// The connection server: a TCP connection that serves a line-based or raw
// protocol without blocking. Socket events only queue small tasks on the
// connection; the hidden task dispatcher runs the queued tasks one per
// message, one connection at a time, so many connections share the GUI
// thread fairly. A connection reads into a 128 KiB input ring, hands whole
// lines (or raw bytes) to its derived class, queues its output and is
// deleted once its output has drained after a close.
//
// A building block: a server needs a derived class that accepts or
// connects, supplies the remaining socket events and OnInput, checks its
// peers, and a start-up step that builds ServerStartup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include "platform/critical_section.h"
#include "platform/message_loop.h"
#include "trace_net/socket.h"
#include "trace_net/socket_buffers.h"

class ServerSocket;

// Runs the next queued task at each of its messages (0x400).
class TaskDispatcher : public MessageTarget {
public:
    static constexpr uint32_t kRunTaskMessage = 0x400;
    static constexpr const char *kTitle = "velmordb task dispatcher";

    TaskDispatcher() = default;
    void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void RunNextTask();
};

class ServerSocket : public Socket {
public:
    // A member function run as one task; null is the close task.
    using Task = void (ServerSocket::*)();
    enum class InputMode : int32_t { Lines = 0, Raw = 1 };
    enum class State : int32_t { Active = 0, Queued = 1, Idle = 2 };
    static constexpr std::size_t kInputRingSize = 0x20000;
    // Queued output beyond which input waits until the peer has taken half
    // of it. Each queued buffer counts its own memory besides its bytes.
    static constexpr std::size_t kOutputLimit = 256 * 1024;
    static constexpr std::size_t kQueuedBufferCost = 128;
    // Lines one read task serves (at most what the ring holds) before the
    // next connection's turn.
    static constexpr int kLinesPerTask = 1024;

    // The line buffer holds at most the ring: a longer one could never be filled.
    explicit ServerSocket(std::size_t lineBufferSize);
    ~ServerSocket() override;

    void AddTask(Task task);
    void QueueReadTask() { AddTask(&ServerSocket::ProcessInput); }
    void QueueWriteTask() { AddTask(&ServerSocket::FlushOutput); }
    // Closes now when no output waits, else once it has gone.
    void CloseWhenDrained();

    // The read task: receives when no whole line waits, then hands on the
    // waiting lines (up to kLinesPerTask) or the raw bytes; their replies
    // leave together. While the output is over its limit nothing is read.
    void ProcessInput();
    // The write task; input held back for the output is read again once
    // the output is down to half its limit.
    void FlushOutput();
    bool InputHeld() const noexcept { return inputHeld_; }
    // The queued output's bytes plus the cost of its buffers, against kOutputLimit.
    std::size_t QueuedOutput() const noexcept;

    void OnRead() override { QueueReadTask(); }
    void OnWrite() override { QueueWriteTask(); }
    // The peer sends nothing more: what it sent is still served, then the
    // connection closes once its output has drained.
    void OnClose() override;
    // A failed event (a reset, also of a connection reset before it was
    // accepted): nothing more can reach the peer, so the connection ends.
    void OnError(uint32_t eventParam, uint32_t error) override;

    // A line (length 0, NUL-terminated, line end removed) in line mode, the
    // readable bytes in raw mode; returns the bytes used (raw mode).
    virtual std::size_t OnInput(const char *data, std::size_t length) = 0;
    // A line did not fit the line buffer; it has been dropped up to its LF.
    virtual void OnLineTooLong() = 0;

    State GetState() const;
    std::size_t PendingTasks() const;
    bool Closing() const noexcept { return closing_; }
    SocketOutputBuf &Output() noexcept { return output_; }
    SocketInputBuf &Input() noexcept { return input_; }
    void SetInputMode(InputMode mode) noexcept { mode_ = mode; }
    InputMode GetInputMode() const noexcept { return mode_; }

    // The connection being served, for one task.
    class ActiveConnection {
    public:
        explicit ActiveConnection(ServerSocket *connection);
        ~ActiveConnection();
        ActiveConnection(const ActiveConnection &) = delete;
        ActiveConnection &operator=(const ActiveConnection &) = delete;
        ServerSocket *Get() const noexcept { return connection_; }

    private:
        friend class ServerSocket;
        ServerSocket *connection_;
    };

    struct TaskQueue {
        CriticalSection lock;
        std::deque<Task> tasks;
    };
    // The connections waiting for the dispatcher; one per process, made by
    // ServerStartup, which also deletes the connections still alive when it goes.
    struct ConnectionQueue {
        CriticalSection lock;
        std::deque<ServerSocket *> connections;
        std::set<ServerSocket *> alive;
    };
    static ConnectionQueue *Queue() noexcept;

private:
    friend class TaskDispatcher;
    friend class ServerStartup;
    // Runs the first task; true when the connection is to be deleted.
    bool RunTask();
    // Closing, nothing left to send, and no task left for input the peer
    // sent before it closed.
    bool Finished() const;
    void DropLongLine();
    bool OutputOverLimit() const noexcept;
    bool LineWaits() const noexcept;
    // Serves one line (or the raw bytes); false when nothing more can be
    // served from the ring now.
    bool ServeOne();
    void ServeRaw();

    CriticalSection lock_;  // the connection lock: taken before the queues' locks
    SocketInputBuf input_;
    SocketOutputBuf output_;
    InputMode mode_ = InputMode::Lines;
    std::unique_ptr<char[]> line_;
    std::size_t lineSize_;
    bool closing_ = false;
    bool peerClosed_ = false;
    bool skippingLongLine_ = false;
    bool inputHeld_ = false;
    TaskQueue tasks_;
    State state_ = State::Idle;
    ActiveConnection *holder_ = nullptr;
};

// The server's start-up object: the connection queue, then the dispatcher.
class ServerStartup {
public:
    ServerStartup();
    ~ServerStartup();
    ServerStartup(const ServerStartup &) = delete;
    ServerStartup &operator=(const ServerStartup &) = delete;
    static TaskDispatcher *Dispatcher() noexcept;
};
