#include "platform/message_loop.h"

#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
struct Message {
    MessageTargetId target;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct WatchEntry {
    // Differs for each Watch call, even on the same descriptor number, so Pump can tell a replaced
    // watch from the one it polled.
    uint64_t serial;
    unsigned interest;
    // Shared so that the caller's copy keeps the function alive while a handler drops or replaces
    // its own watch.
    std::shared_ptr<message_loop::Handler> handler;
};

struct Loop {
    // Posted messages: the only state other threads touch.
    std::mutex queueLock;
    std::deque<Message> queue;
    // True from the first post until a dispatch takes the queue. Posts in between skip the eventfd
    // write, so three in a row cost one signal.
    bool wakePending = false;
    int wakeFd = -1;

    std::mutex targetLock;
    std::unordered_map<MessageTargetId, MessageTarget *> targets;
    MessageTargetId nextTarget = 1;

    std::recursive_mutex watchLock;
    std::map<int, WatchEntry> watches;
    uint64_t nextSerial = 1;
    message_loop::Observer *observer = nullptr;
    std::thread::id observerThread;
    std::set<int> unreported;  // changes made off the observer's thread
};

Loop &L() {
    // Never destroyed: the look-up worker may post after static destruction began.
    static Loop *loop = [] {
        auto *l = new Loop;
        l->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return l;
    }();
    return *loop;
}

void Signal(Loop &l) {
    if (l.wakeFd < 0)
        return;
    uint64_t one = 1;
    ssize_t n;
    // Adds one to the eventfd counter, which makes it readable. An interrupted write is retried,
    // as a lost signal could leave the loop asleep with a message queued.
    do
        n = write(l.wakeFd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void DrainWake(Loop &l) {
    uint64_t count;
    // A read returns the whole count and resets it to zero; the next one fails with EAGAIN because
    // the descriptor is non-blocking, and that ends the loop.
    while (l.wakeFd >= 0 && read(l.wakeFd, &count, sizeof count) > 0) {
    }
}

// Tells the observer of a change, at once on its thread, else later.
void Report(Loop &l, int fd, unsigned interest) {
    if (!l.observer)
        return;
    if (std::this_thread::get_id() == l.observerThread) {
        l.observer->InterestChanged(fd, interest);
    } else {
        // Needs watchLock held, as the callers do. Only the descriptor is kept, so several changes
        // collapse into one entry and ReportLateChanges passes on the interest current by then, 0
        // if the watch is gone.
        l.unreported.insert(fd);
        Signal(l);
    }
}

void ReportLateChanges(Loop &l) {
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    if (!l.observer || std::this_thread::get_id() != l.observerThread)
        return;
    std::set<int> fds;
    fds.swap(l.unreported);
    for (int fd : fds) {
        auto it = l.watches.find(fd);
        l.observer->InterestChanged(fd, it == l.watches.end() ? 0 : it->second.interest);
    }
}

// Rounds of messages one dispatch hands out at most.
constexpr int kDispatchRounds = 4;

void CallHandler(const std::shared_ptr<message_loop::Handler> &handler, unsigned ready) {
    try {
        (*handler)(ready);
    } catch (...) {
        // A handler's failure stays with it; the loop goes on.
    }
}
}  // namespace

MessageTarget::MessageTarget() {
    Loop &l = L();
    std::lock_guard<std::mutex> lock(l.targetLock);
    id_ = l.nextTarget++;
    l.targets.emplace(id_, this);
}

MessageTarget::~MessageTarget() {
    Loop &l = L();
    std::lock_guard<std::mutex> lock(l.targetLock);
    l.targets.erase(id_);
}

namespace {
// Above 0 while this thread is about to hand out the waiting messages
// itself (in Pump's handlers and while messages are dispatched): what it
// posts then needs no wake-up of its own, one signal at the end of the
// dispatch stands for all of them.
constinit thread_local int tDispatchesSoon = 0;

struct DispatchesSoon {
    DispatchesSoon() noexcept { ++tDispatchesSoon; }
    ~DispatchesSoon() { --tDispatchesSoon; }
};

// Messages posted without a wake-up and not yet handed out: signal them.
void SignalWhatWaits(Loop &l) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(l.queueLock);
        wake = !l.queue.empty() && !l.wakePending;
        if (wake)
            l.wakePending = true;
    }
    if (wake)
        Signal(l);
}
}  // namespace

void PostMessage(MessageTargetId target, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Loop &l = L();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(l.queueLock);
        l.queue.push_back({target, message, wParam, lParam});
        wake = !l.wakePending && tDispatchesSoon == 0;
        if (wake)
            l.wakePending = true;
    }
    if (wake)
        Signal(l);
}

namespace message_loop {

void Watch(int fd, Handler handler) {
    Loop &l = L();
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    WatchEntry entry{l.nextSerial++, 0, std::make_shared<Handler>(std::move(handler))};
    // An allocation may write a trace line, which may change the trace
    // socket's watch: no iterator is held across one.
    auto previous = l.watches.find(fd);
    if (previous == l.watches.end()) {
        l.watches.emplace(fd, std::move(entry));
        return;
    }
    bool hadInterest = previous->second.interest != 0;
    previous->second = std::move(entry);
    if (hadInterest)
        Report(l, fd, 0);
}

void SetInterest(int fd, unsigned interest) {
    Loop &l = L();
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    auto it = l.watches.find(fd);
    if (it == l.watches.end() || it->second.interest == interest)
        return;
    it->second.interest = interest;
    Report(l, fd, interest);
}

unsigned InterestOf(int fd) {
    Loop &l = L();
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    auto it = l.watches.find(fd);
    return it == l.watches.end() ? 0 : it->second.interest;
}

void Unwatch(int fd) {
    Loop &l = L();
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    auto it = l.watches.find(fd);
    if (it == l.watches.end())
        return;
    bool hadInterest = it->second.interest != 0;
    l.watches.erase(it);
    if (hadInterest)
        Report(l, fd, 0);
}

std::size_t WatchCount() {
    Loop &l = L();
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    return l.watches.size();
}

std::size_t PendingMessageCount() {
    Loop &l = L();
    std::lock_guard<std::mutex> lock(l.queueLock);
    return l.queue.size();
}

namespace {
std::size_t DispatchBatch(Loop &l) {
    // Drain the wake-up before taking the queue, so a message posted in
    // between signals again; without a signal there is nothing to drain.
    bool signalled;
    {
        std::lock_guard<std::mutex> lock(l.queueLock);
        signalled = l.wakePending;
    }
    if (signalled)
        DrainWake(l);
    std::deque<Message> batch;
    {
        std::lock_guard<std::mutex> lock(l.queueLock);
        batch.swap(l.queue);
        l.wakePending = false;
    }
    for (const Message &m : batch) {
        MessageTarget *target = nullptr;
        {
            std::lock_guard<std::mutex> lock(l.targetLock);
            auto it = l.targets.find(m.target);
            if (it != l.targets.end())
                target = it->second;
        }
        if (!target)
            continue;
        try {
            target->OnMessage(m.message, m.wParam, m.lParam);
        } catch (...) {
        }
    }
    return batch.size();
}
}  // namespace

std::size_t DispatchPendingMessages() {
    Loop &l = L();
    ReportLateChanges(l);
    std::size_t handed = 0;
    {
        DispatchesSoon soon;
        // The messages that the batch itself posts are handed out too, for a
        // few rounds, before the loop looks at its descriptors again.
        for (int round = 0; round < kDispatchRounds; ++round) {
            std::size_t n = DispatchBatch(l);
            handed += n;
            if (n == 0)
                break;
        }
    }
    // Also at the end of a dispatch nested in a handler: a toolkit loop
    // then learns of what waits.
    SignalWhatWaits(l);
    return handed;
}

std::size_t Pump(int timeoutMs) {
    Loop &l = L();
    std::vector<pollfd> fds;
    std::vector<uint64_t> serials;
    for (;;) {
        // Room first, then the snapshot without allocating under the lock
        // (an allocation may trace, and tracing may change a watch).
        std::size_t room = WatchCount() + 1;
        fds.clear();
        serials.clear();
        fds.reserve(room);
        serials.reserve(room);
        std::lock_guard<std::recursive_mutex> lock(l.watchLock);
        if (l.watches.size() + 1 > room)
            continue;
        fds.push_back({l.wakeFd, POLLIN, 0});
        serials.push_back(0);
        for (const auto &[fd, w] : l.watches) {
            if (w.interest == 0)
                continue;  // a descriptor wanted for nothing is not polled (a hang-up would spin)
            short events = 0;
            if (w.interest & kWantRead)
                events |= POLLIN;
            if (w.interest & kWantWrite)
                events |= POLLOUT;
            fds.push_back({fd, events, 0});
            serials.push_back(w.serial);
        }
        break;
    }
    if (PendingMessageCount() > 0)
        timeoutMs = 0;
    int n = poll(fds.data(), fds.size(), timeoutMs);
    std::size_t ran = 0;
    // The messages the handlers post are handed out below.
    std::optional<DispatchesSoon> soon(std::in_place);
    if (n > 0) {
        for (std::size_t i = 1; i < fds.size(); ++i) {
            short re = fds[i].revents;
            if (re == 0)
                continue;
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard<std::recursive_mutex> lock(l.watchLock);
                auto it = l.watches.find(fds[i].fd);
                // Another handler of this round may have dropped the watch
                // and a new socket taken the descriptor: not its readiness.
                if (it == l.watches.end() || it->second.serial != serials[i])
                    continue;
                handler = it->second.handler;
            }
            unsigned ready = 0;
            if (re & POLLIN)
                ready |= kReadable;
            if (re & POLLOUT)
                ready |= kWritable;
            if (re & (POLLERR | POLLHUP | POLLNVAL))
                ready |= kFailed;
            CallHandler(handler, ready);
            ++ran;
        }
    }
    soon.reset();
    return ran + DispatchPendingMessages();
}

bool PumpUntil(const std::function<bool()> &done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return done();
        // Waits at most 50 ms at a time, so done() is tested again even when nothing wakes the
        // loop. With 120 ms and no activity the waits are about 50, 50 and 20.
        Pump(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    return true;
}

int WakeDescriptor() { return L().wakeFd; }

void SetObserver(Observer *observer) {
    Loop &l = L();
    std::lock_guard<std::recursive_mutex> lock(l.watchLock);
    l.observer = observer;
    l.observerThread = std::this_thread::get_id();
    l.unreported.clear();
    if (observer)
        for (const auto &[fd, w] : l.watches)
            if (w.interest != 0)
                observer->InterestChanged(fd, w.interest);
}

void HandleReady(int fd, unsigned ready) {
    Loop &l = L();
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard<std::recursive_mutex> lock(l.watchLock);
        auto it = l.watches.find(fd);
        // Readiness that arrives after the watch was dropped or its interest set to 0 is ignored.
        // The handler is copied out so that it can call Unwatch on its own descriptor while it
        // runs.
        if (it == l.watches.end() || it->second.interest == 0)
            return;
        handler = it->second.handler;
    }
    CallHandler(handler, ready);
}

}  // namespace message_loop
