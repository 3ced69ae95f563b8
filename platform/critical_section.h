// A critical section as the tool's code expects one: re-entrant, so a
// function holding it may call another that takes it again on the same
// thread.
#pragma once

#include <mutex>

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

    void Enter() const { mutex_.lock(); }
    void Leave() const { mutex_.unlock(); }
    bool TryEnter() const { return mutex_.try_lock(); }

    // Holds the section for one scope.
    class Lock {
    public:
        explicit Lock(const CriticalSection &section) : section_(section) { section_.Enter(); }
        ~Lock() { section_.Leave(); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        const CriticalSection &section_;
    };

private:
    mutable std::recursive_mutex mutex_;
};
