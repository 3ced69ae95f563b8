/*
 * Runs blocking resolver calls on one background thread, started by the first request. Start
 * queues a job under a handle; Run takes jobs in order, resolves each with the lock released,
 * stores the result and posts a message, after which Take collects it. One mutex guards the queue,
 * the results and the flags. The state is shared between the worker object and its thread, so it
 * outlives the object if a resolver call is still blocking at destruction.
 */
#include "platform/host_lookup.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/wsa_error.h"

struct LookupWorker::State {
    struct Job {
        uintptr_t handle;
        LookupRequest request;
        MessageTargetId target;
        uint32_t message;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::map<uintptr_t, LookupResult> results;
    // Handles given up while their look-up was running; Run erases the entry when that look-up
    // returns.
    std::set<uintptr_t> forgotten;
    uintptr_t nextHandle = 1;
    bool stop = false;
    // True while the thread is resolving without the lock; the destructor reads it to choose
    // between join and detach.
    bool busy = false;
    std::thread thread;
};

namespace {
LookupResult HostByName(const std::string &name) {
    LookupResult r;
    addrinfo hints{};
    // Restricting the search to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    r.error = ToNumber(WsaErrorFromResolver(rc, errno));
    if (rc != 0)
        return r;
    // The resolver puts the canonical name in the first list entry only; the requested name stands
    // in if it is null.
    r.name = list->ai_canonname ? list->ai_canonname : name;
    r.address = reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    return r;
}

LookupResult HostByAddr(uint32_t address) {
    LookupResult r;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name an error; otherwise the numeric text would come
    // back as the host name.
    int rc = getnameinfo(reinterpret_cast<const sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                         NI_NAMEREQD);
    r.error = ToNumber(WsaErrorFromResolver(rc, errno));
    if (rc == 0) {
        r.name = host;
        r.address = address;
    }
    return r;
}

LookupResult Service(const std::string &name) {
    LookupResult r;
    servent entry{};
    servent *found = nullptr;
    char buffer[1024];
    int rc = getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found);
    // ENOENT counts as "no such service" and falls through to the NoData branch, while other codes
    // are real failures.
    if (rc != 0 && rc != ENOENT) {
        r.error = ToNumber(WsaErrorFromErrno(rc));
    } else if (!found) {
        r.error = ToNumber(WsaError::NoData);
    } else {
        // s_port is already in network byte order, so it is copied without conversion.
        r.port = static_cast<uint16_t>(found->s_port);
    }
    return r;
}

// Takes the shared pointer by value so that a detached thread keeps the state alive.
void Run(std::shared_ptr<LookupWorker::State> s) {
    std::unique_lock<std::mutex> lock(s->lock);
    for (;;) {
        s->wake.wait(lock, [&] { return s->stop || !s->jobs.empty(); });
        if (s->stop)
            return;
        LookupWorker::State::Job job = std::move(s->jobs.front());
        s->jobs.pop_front();
        // Set under the same lock hold that removes the job, so Forget and the destructor never
        // see a job that is neither queued nor marked as running.
        s->busy = true;
        lock.unlock();
        LookupResult result;
        try {
            result = ResolveNow(job.request);
        } catch (...) {
            // An exception leaving the thread function would end the process, so it is turned into
            // an error result that still reaches the target.
            result.error = ToNumber(WsaError::NoBuffers);
        }
        lock.lock();
        s->busy = false;
        if (s->stop)
            return;
        if (s->forgotten.erase(job.handle))
            continue;
        uint32_t error = result.error;
        // Stored before the message is posted, so a handler that calls Take finds it. An error of
        // 11001 is posted as 11001 * 65536 = 720961536.
        s->results[job.handle] = std::move(result);
        PostMessage(job.target, job.message, job.handle, static_cast<intptr_t>(error) << 16);
    }
}
}  // namespace

LookupResult ResolveNow(const LookupRequest &request) {
    switch (request.kind) {
    case LookupRequest::Kind::HostByName: return HostByName(request.text);
    case LookupRequest::Kind::HostByAddr: return HostByAddr(request.address);
    case LookupRequest::Kind::Service: return Service(request.text);
    }
    return {};
}

LookupWorker::LookupWorker() : state_(std::make_shared<State>()) {}

LookupWorker::~LookupWorker() {
    bool join;
    {
        std::lock_guard<std::mutex> lock(state_->lock);
        // The flag and the emptied queue make an idle thread leave at its next wake-up, so the
        // join below is short.
        state_->stop = true;
        state_->jobs.clear();
        // A resolver call can block for many seconds; the thread then
        // finishes on its own, holding its share of the state.
        join = !state_->busy;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) {
        if (join)
            state_->thread.join();
        else
            state_->thread.detach();
    }
}

uintptr_t LookupWorker::Start(LookupRequest request, MessageTargetId target, uint32_t message) {
    std::lock_guard<std::mutex> lock(state_->lock);
    // Counting starts at 1, which leaves 0 free to mean no request.
    uintptr_t handle = state_->nextHandle++;
    state_->jobs.push_back({handle, std::move(request), target, message});
    if (!state_->thread.joinable())
        state_->thread = std::thread(Run, state_);  // the first look-up starts the thread
    state_->wake.notify_one();
    return handle;
}

std::optional<LookupResult> LookupWorker::Take(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(state_->lock);
    auto it = state_->results.find(handle);
    if (it == state_->results.end())
        return std::nullopt;
    LookupResult r = std::move(it->second);
    state_->results.erase(it);
    return r;
}

void LookupWorker::Forget(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(state_->lock);
    // A handle is looked for among the finished results first, then in the queue. A completion
    // message may already be posted by then, so its handler must accept an empty Take.
    if (state_->results.erase(handle))
        return;
    for (auto it = state_->jobs.begin(); it != state_->jobs.end(); ++it)
        if (it->handle == handle) {
            state_->jobs.erase(it);
            return;
        }
    state_->forgotten.insert(handle);  // under way now
}
