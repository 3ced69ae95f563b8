// The window messages of the GUI thread and the descriptors it watches.
//
// A message target stands for a hidden window: PostMessage queues a message
// for it from any thread, and the thread that runs the loop hands the
// messages to their targets one at a time, in the order they were posted.
// A message whose target has gone is dropped.
//
// Descriptors are watched for the loop thread: a watch names the readiness
// it wants (read, write or none), and its handler is called on the loop
// thread when the descriptor is ready. A handler changes or drops its
// watch inside its own call, so a descriptor that stays ready with nothing
// wanted costs nothing.
//
// Two ways to run the loop: Pump (poll() here, for tests and programs
// without a toolkit), or a toolkit loop that watches the same descriptors
// through an Observer and calls HandleReady and DispatchPendingMessages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

using MessageTargetId = uint32_t;

class MessageTarget {
public:
    MessageTarget();
    virtual ~MessageTarget();
    MessageTarget(const MessageTarget &) = delete;
    MessageTarget &operator=(const MessageTarget &) = delete;

    MessageTargetId TargetId() const noexcept { return id_; }
    // What the target raises is dropped: the loop goes on.
    virtual void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

private:
    MessageTargetId id_;
};

// Any thread. Raises std::bad_alloc only.
void PostMessage(MessageTargetId target, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

namespace message_loop {

// What a watch wants to hear about.
enum Interest : unsigned { kWantRead = 1, kWantWrite = 2 };
// What a handler is told.
enum Ready : unsigned { kReadable = 1, kWritable = 2, kFailed = 4 };

using Handler = std::function<void(unsigned ready)>;

// Starts watching fd with no interest; a second watch of fd replaces the first.
void Watch(int fd, Handler handler);
void SetInterest(int fd, unsigned interest);
unsigned InterestOf(int fd);  // 0 for a descriptor not watched
void Unwatch(int fd);
std::size_t WatchCount();

// Hands every message posted so far to its target, and then those that
// they post, for a few rounds; returns how many. Posts made on this thread
// meanwhile (and in Pump's handlers) wake no one: what is left at the end
// is signalled once. So a handler that waits for a message it posted
// pumps with Pump (which looks at the queue first), not with a toolkit's
// nested loop.
std::size_t DispatchPendingMessages();
// Waits up to timeoutMs for a watched descriptor or a posted message (not
// at all when messages wait), calls the handlers of the ready descriptors,
// then dispatches the messages. Returns how many handlers and messages ran.
std::size_t Pump(int timeoutMs);
// Pumps until done() or the time is up; returns done().
bool PumpUntil(const std::function<bool()> &done, int timeoutMs);
std::size_t PendingMessageCount();

// For a toolkit loop: the descriptor that is readable while messages wait,
// the changes of every watch, and the readiness it sees.
int WakeDescriptor();
class Observer {
public:
    virtual ~Observer() = default;
    // interest 0: stop watching fd.
    virtual void InterestChanged(int fd, unsigned interest) = 0;
};
// Installs the observer (null removes it) and tells it every current watch.
// Changes are reported on the thread that installed it; changes made on
// another thread are reported at its next DispatchPendingMessages.
void SetObserver(Observer *observer);
void HandleReady(int fd, unsigned ready);

}  // namespace message_loop
