#include "trace_net/server_socket.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {
ServerSocket::ConnectionQueue *gQueue = nullptr;
TaskDispatcher *gDispatcher = nullptr;
}  // namespace

ServerSocket::ConnectionQueue *ServerSocket::Queue() noexcept { return gQueue; }
TaskDispatcher *ServerStartup::Dispatcher() noexcept { return gDispatcher; }

ServerStartup::ServerStartup() {
    if (gQueue)
        VTHROW(xmsg("The connection server is running already."));
    gQueue = new ServerSocket::ConnectionQueue;
    try {
        gDispatcher = new TaskDispatcher;
    } catch (...) {
        delete gQueue;
        gQueue = nullptr;
        throw;
    }
}

ServerStartup::~ServerStartup() {
    // The dispatcher owned the connections; those still open go with it.
    while (gQueue && !gQueue->alive.empty())
        delete *gQueue->alive.begin();
    delete gDispatcher;
    gDispatcher = nullptr;
    delete gQueue;
    gQueue = nullptr;
}

ServerSocket::ServerSocket(std::size_t lineBufferSize)
    : input_(this, kInputRingSize), output_(this),
      lineSize_(std::clamp<std::size_t>(lineBufferSize, 2, kInputRingSize)) {
    if (!gQueue)
        VTHROW(xmsg("The connection server is not running."));
    line_.reset(new char[lineSize_]);
    CriticalSection::Lock q(gQueue->lock);
    gQueue->alive.insert(this);
}

ServerSocket::~ServerSocket() {
    if (holder_)
        holder_->connection_ = nullptr;
    if (gQueue) {
        CriticalSection::Lock q(gQueue->lock);
        gQueue->alive.erase(this);
        auto &c = gQueue->connections;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    // The socket closes in the base's destructor; its events are dropped from then on.
}

ServerSocket::State ServerSocket::GetState() const {
    CriticalSection::Lock c(lock_);
    return state_;
}

std::size_t ServerSocket::PendingTasks() const {
    CriticalSection::Lock t(tasks_.lock);
    return tasks_.tasks.size();
}

void ServerSocket::AddTask(Task task) {
    if (!gDispatcher || !gQueue)
        VTHROW(xmsg("The connection server is not running."));
    {
        CriticalSection::Lock t(tasks_.lock);
        tasks_.tasks.push_back(task);
    }
    CriticalSection::Lock c(lock_);
    if (state_ == State::Idle) {
        CriticalSection::Lock q(gQueue->lock);
        gQueue->connections.push_back(this);
        state_ = State::Queued;
    }
    // Every task posts one message, whatever the state was.
    PostMessage(gDispatcher->TargetId(), TaskDispatcher::kRunTaskMessage);
}

void ServerSocket::CloseWhenDrained() {
    if (output_.Size() == 0)
        AddTask(nullptr);
    else
        closing_ = true;
}

void ServerSocket::OnClose() {
    peerClosed_ = true;
    CloseWhenDrained();
}

void ServerSocket::OnError(uint32_t, uint32_t) {
    output_.Discard();
    CloseWhenDrained();
}

bool ServerSocket::Finished() const {
    // The close event can come while lines of the peer still wait in the
    // ring with their read tasks queued behind it; those are answered first.
    return closing_ && output_.Size() == 0 && !(peerClosed_ && PendingTasks() > 0);
}

bool ServerSocket::RunTask() {
    Task task;
    {
        CriticalSection::Lock t(tasks_.lock);
        if (tasks_.tasks.empty())
            VTHROW(xmsg("A connection was queued without a task."));
        task = tasks_.tasks.front();
        tasks_.tasks.pop_front();
    }
    if (task)
        (this->*task)();
    else
        closing_ = true;  // the close task: now, or once the output has drained
    return Finished();
}

void ServerSocket::DropLongLine() {
    // The rest of the line may still be on its way: keep dropping until
    // its LF, so its tail never arrives as a line of its own.
    skippingLongLine_ = !input_.SkipPastLineEnd();
}

std::size_t ServerSocket::QueuedOutput() const noexcept {
    return output_.QueuedBytes() + output_.Size() * kQueuedBufferCost;
}

bool ServerSocket::OutputOverLimit() const noexcept { return QueuedOutput() >= kOutputLimit; }

void ServerSocket::FlushOutput() {
    output_.Flush();
    // Input waits while the peer does not take its replies; once they have
    // gone down to half the limit it is read again.
    if (inputHeld_ && 2 * QueuedOutput() < kOutputLimit) {
        inputHeld_ = false;
        QueueReadTask();
    }
}

bool ServerSocket::LineWaits() const noexcept {
    if (mode_ != InputMode::Lines || skippingLongLine_)
        return false;
    SocketInputBuf::Readable r = input_.Peek();
    for (std::string_view part : {r.first, r.second})
        if (!part.empty() && std::memchr(part.data(), '\n', part.size()))
            return true;
    return false;
}

void ServerSocket::ProcessInput() {
    if (OutputOverLimit()) {
        // Nothing more is read (so the peer's sending stalls) until the
        // write task has sent enough of what waits.
        inputHeld_ = true;
        return;
    }
    // A line already waiting is served without asking the system first.
    if (!LineWaits())
        input_.Fill();
    std::size_t before = input_.Available();
    // The replies to a burst of lines leave together, gathered into few sends.
    struct Held {
        SocketOutputBuf &output;
        explicit Held(SocketOutputBuf &o) : output(o) { output.SetHeld(true); }
        ~Held() { output.SetHeld(false); }
    } held(output_);
    for (int served = 0; served < kLinesPerTask; ++served) {
        if (!ServeOne())
            break;
        if (input_.Empty() || closing_ || OutputOverLimit())
            break;
    }
    output_.SetHeld(false);
    output_.Flush();
    if (!input_.Empty() && input_.Available() != before)
        QueueReadTask();
}

bool ServerSocket::ServeOne() {
    if (skippingLongLine_) {
        DropLongLine();
        if (skippingLongLine_)
            return false;
    }
    switch (mode_) {
    case InputMode::Lines:
        switch (input_.ReadLine(line_.get(), lineSize_)) {
        case SocketInputBuf::LineResult::Line: OnInput(line_.get(), 0); return true;
        case SocketInputBuf::LineResult::BufferFull:
            DropLongLine();
            OnLineTooLong();
            return true;
        case SocketInputBuf::LineResult::Incomplete: return false;
        }
        VTHROW(xmsg("The input ring gave an unexpected line result."));
    case InputMode::Raw: ServeRaw(); return false;
    }
    VTHROW(xmsg("The connection has an unknown input mode."));
}

void ServerSocket::ServeRaw() {
    std::size_t before = input_.Available();
    SocketInputBuf::Readable r = input_.Peek();
    std::size_t used = r.first.empty() ? 0 : OnInput(r.first.data(), r.first.size());
    if (used == 0 && !r.second.empty()) {
        // What the handler needs may wrap the ring: offer it whole.
        std::string whole;
        whole.reserve(r.first.size() + r.second.size());
        whole.append(r.first).append(r.second);
        used = OnInput(whole.data(), whole.size());
        while (used > 0) {
            std::size_t part = std::min(used, input_.Peek().first.size());
            input_.Consume(part);
            used -= part;
        }
    } else {
        input_.Consume(std::min(used, r.first.size()));
    }
    if (input_.Full() && input_.Available() == before) {
        // A full ring the handler takes nothing from would never move.
        input_.Reset();
        OnLineTooLong();
    }
}

ServerSocket::ActiveConnection::ActiveConnection(ServerSocket *connection) : connection_(connection) {
    CriticalSection::Lock c(connection->lock_);
    connection->state_ = State::Active;
    connection->holder_ = this;
}

ServerSocket::ActiveConnection::~ActiveConnection() {
    ServerSocket *c = connection_;
    if (!c)
        return;  // deleted by its task
    CriticalSection::Lock cl(c->lock_);
    c->holder_ = nullptr;
    CriticalSection::Lock tl(c->tasks_.lock);
    if (c->tasks_.tasks.empty()) {
        c->state_ = State::Idle;
        return;
    }
    // Each remaining task posted its own message already.
    if (gQueue) {
        CriticalSection::Lock q(gQueue->lock);
        gQueue->connections.push_back(c);
    }
    c->state_ = State::Queued;
}

void TaskDispatcher::OnMessage(uint32_t message, uintptr_t, intptr_t) {
    if (message == kRunTaskMessage)
        RunNextTask();
}

void TaskDispatcher::RunNextTask() {
    if (!gQueue)
        return;
    ServerSocket *connection = nullptr;
    {
        CriticalSection::Lock q(gQueue->lock);
        if (gQueue->connections.empty())
            return;
        connection = gQueue->connections.front();
        gQueue->connections.pop_front();
    }
    // The queue lock is free again before the connection lock is taken.
    ServerSocket::ActiveConnection active(connection);
    bool remove;
    try {
        remove = connection->RunTask();
    } catch (const std::exception &e) {
        VTRACE(Event, "A connection task failed, the connection ends: %s", e.what());
        remove = true;
    } catch (...) {
        remove = true;
    }
    if (remove && active.Get())
        delete active.Get();
}
