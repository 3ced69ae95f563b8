// The guarded allocator and the global operators that route through it.
// This file is compiled into each binary that uses the allocator, never
// into a library, so a binary gets the operators only when it asks for them.
#include "core/mem_debug/mem_debug.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

// Offsets in the header: leading guard, 64-bit size word, second guard.
constexpr std::size_t kSizeAt = 4;
// The size word holds the size in its low 48 bits (no machine gives a
// process more) and a check of it in the high 16, so a write into the
// word is found before the size leads to the trailing guard.
constexpr unsigned kSizeBits = 48;
constexpr uint64_t kSizeMask = (uint64_t{1} << kSizeBits) - 1;
constexpr std::size_t kSecondGuardAt = 12;
// malloc's alignment on x86-64; a header of this size keeps it for the
// user bytes.
constexpr std::size_t kPlainAlign = MemDebug::kHeaderSize;
static_assert(alignof(std::max_align_t) <= kPlainAlign);

constexpr const char *kOutOfMemoryFormat = "out of memory: %zu bytes cannot be allocated";
constexpr const char *kLeadingGuardText =
    "its leading guard is damaged (a wild pointer, a second release or a write before the block)";
constexpr const char *kSecondGuardText = "the guard behind its size is damaged (a write before the block)";
constexpr const char *kSizeText = "its size is damaged (a write before the block)";
constexpr const char *kTrailingGuardText = "its trailing guard is damaged (a write past the end of the block)";
constexpr const char *kDamageFormat = "velmordb: heap damage: the block at %p cannot be released: %s. Stopping.\n";
constexpr const char *kAllocTraceFormat = "new %p, %zu bytes";
constexpr const char *kFreeTraceFormat = "delete %p, %zu bytes";
constexpr const char *kReportFormat = "memory: %zu bytes live in %zu blocks";

// Constant-initialised, so allocations made before any constructor runs
// are counted too. The name look-up worker allocates beside the GUI thread.
constinit std::atomic<std::size_t> gLiveBytes{0};
constinit std::atomic<std::size_t> gLiveBlocks{0};
constinit std::atomic<unsigned> gTraceLevel{0};

// Allocation lines are written from the main (GUI) thread only: the trace
// writer is that thread's. The thread is known once this file's start-up
// object has run.
constinit std::atomic<bool> gMainThreadKnown{false};
pthread_t gMainThread;
constinit thread_local bool tTracingNow = false;

uint32_t LoadWord(const unsigned char *at) noexcept {
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
void StoreWord(unsigned char *at, uint32_t w) noexcept { std::memcpy(at, &w, sizeof w); }

// Every byte of the size lands in one byte of the fold, so a change of any
// single byte of the word changes the size or the check, never both alike.
uint64_t SizeCheck(uint64_t size) noexcept {
    return (MemDebug::kGuard ^ size ^ size >> 16 ^ size >> 32) & 0xFFFF;
}

uint64_t SizeWord(std::size_t size) noexcept { return size | SizeCheck(size) << kSizeBits; }

uint64_t LoadSizeWord(const unsigned char *header) noexcept {
    uint64_t word;
    std::memcpy(&word, header + kSizeAt, sizeof word);
    return word;
}

bool SizeWordHolds(uint64_t word) noexcept { return word >> kSizeBits == SizeCheck(word & kSizeMask); }

// The size of a block whose header has been checked.
std::size_t BlockSize(const unsigned char *header) noexcept {
    return static_cast<std::size_t>(LoadSizeWord(header) & kSizeMask);
}

// Bytes from the start of the raw block to the user bytes: the header, or
// a whole alignment unit for over-aligned blocks (the header at its end).
constexpr std::size_t UserOffset(std::size_t align) noexcept { return align > kPlainAlign ? align : kPlainAlign; }

// Beyond the size word's 48 bits (which also keeps size plus the guards
// from overflowing).
bool TooLarge(std::size_t size) noexcept { return size > kSizeMask; }

bool OnMainThread() noexcept {
    return gMainThreadKnown.load(std::memory_order_acquire) && pthread_equal(pthread_self(), gMainThread);
}

// The heap can no longer be trusted: say so without allocating, and stop.
[[noreturn]] void HeapDamaged(const void *user, const char *what) noexcept {
    char line[256];
    int n = std::snprintf(line, sizeof line, kDamageFormat, user, what);
    if (n > 0) {
        std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
        if (write(STDERR_FILENO, line, len) < 0) {
            // Nothing more can be said.
        }
    }
    std::abort();
}

enum class BlockEvent { Allocated, Released };

void TraceBlock(BlockEvent event, const void *user, std::size_t size) noexcept {
    if (gTraceLevel.load(std::memory_order_relaxed) == 0 || tTracingNow || !OnMainThread())
        return;
    MemDebug::TracingNow guard;
    if (event == BlockEvent::Allocated)
        TracePrintf(kAllocTraceFormat, user, size);
    else
        TracePrintf(kFreeTraceFormat, user, size);
}

// A std::bad_alloc that names the size; building it allocates nothing.
[[noreturn]] void RaiseOutOfMemory(std::size_t size) {
    char text[96];
    std::snprintf(text, sizeof text, kOutOfMemoryFormat, size);
    VTHROW(OutOfMemory(text, size));
}

template <bool kMayThrow>
void *NewBlock(std::size_t size, std::size_t align) noexcept(!kMayThrow) {
    for (;;) {
        if (void *user = MemDebug::AllocBlock(size, align)) {
            gLiveBytes.fetch_add(size, std::memory_order_relaxed);
            gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
            TraceBlock(BlockEvent::Allocated, user, size);
            return user;
        }
        // A new handler may free memory, never make a size representable.
        std::new_handler handler = TooLarge(size) ? nullptr : std::get_new_handler();
        if (handler == nullptr)
            break;
        if constexpr (kMayThrow) {
            handler();
        } else {
            try {
                handler();
            } catch (...) {
                return nullptr;
            }
        }
    }
    if constexpr (kMayThrow)
        RaiseOutOfMemory(size);
    return nullptr;
}

void FreeBlock(void *user, std::size_t align) noexcept {
    if (user == nullptr)
        return;
    unsigned char *header = MemDebug::CheckBlock(user);
    const std::size_t size = BlockSize(header);
    TraceBlock(BlockEvent::Released, user, size);
    gLiveBytes.fetch_sub(size, std::memory_order_relaxed);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    MemDebug::ClearGuards(header);
    std::free(static_cast<unsigned char *>(user) - UserOffset(align));
}

std::size_t Align(std::align_val_t align) noexcept { return static_cast<std::size_t>(align); }

TraceMemoryCounters Counters() { return {MemDebug::LiveBytes(), MemDebug::LiveBlocks()}; }

// Runs on the main thread before main: notes the thread and hands the
// counters to the trace log's memory decoration.
struct Startup {
    Startup() {
        gMainThread = pthread_self();
        gMainThreadKnown.store(true, std::memory_order_release);
        SetTraceMemorySource(&Counters);
    }
} gStartup;

}  // namespace

std::size_t MemDebug::LiveBytes() noexcept { return gLiveBytes.load(std::memory_order_relaxed); }
std::size_t MemDebug::LiveBlocks() noexcept { return gLiveBlocks.load(std::memory_order_relaxed); }
unsigned MemDebug::TraceLevel() noexcept { return gTraceLevel.load(std::memory_order_relaxed); }
void MemDebug::SetTraceLevel(unsigned level) noexcept { gTraceLevel.store(level, std::memory_order_relaxed); }

void *MemDebug::AllocBlock(std::size_t size, std::size_t align) noexcept {
    if (TooLarge(size))
        return nullptr;
    const std::size_t offset = UserOffset(align);
    const std::size_t total = offset + size + kTrailerSize;
    void *raw = nullptr;
    if (align <= kPlainAlign)
        raw = std::malloc(total);
    else if (posix_memalign(&raw, align, total) != 0)
        raw = nullptr;
    if (raw == nullptr)
        return nullptr;
    unsigned char *user = static_cast<unsigned char *>(raw) + offset;
    unsigned char *header = user - kHeaderSize;
    const uint64_t sizeWord = SizeWord(size);
    StoreWord(header, kGuard);
    std::memcpy(header + kSizeAt, &sizeWord, sizeof sizeWord);
    StoreWord(header + kSecondGuardAt, kGuard);
    StoreWord(user + size, kGuard);
    return user;
}

unsigned char *MemDebug::CheckBlock(void *user) noexcept {
    unsigned char *bytes = static_cast<unsigned char *>(user);
    unsigned char *header = bytes - kHeaderSize;
    if (LoadWord(header) != kGuard)
        HeapDamaged(user, kLeadingGuardText);
    if (LoadWord(header + kSecondGuardAt) != kGuard)
        HeapDamaged(user, kSecondGuardText);
    // The size leads to the trailing guard only once it is known to hold.
    if (!SizeWordHolds(LoadSizeWord(header)))
        HeapDamaged(user, kSizeText);
    if (LoadWord(bytes + BlockSize(header)) != kGuard)
        HeapDamaged(user, kTrailingGuardText);
    return header;
}

void MemDebug::ClearGuards(unsigned char *header) noexcept {
    unsigned char *trailer = header + kHeaderSize + BlockSize(header);
    std::memset(header, 0, kHeaderSize);
    StoreWord(trailer, 0);
}

void MemDebug::Report() {
    TracingNow guard;
    TracePrintf(kReportFormat, LiveBytes(), LiveBlocks());
}

MemDebug::TracingNow::TracingNow() noexcept : previous_(tTracingNow) { tTracingNow = true; }
MemDebug::TracingNow::~TracingNow() { tTracingNow = previous_; }
bool MemDebug::TracingNow::IsSet() noexcept { return tTracingNow; }

// Every replaceable form of the global allocation and deallocation
// functions, so no block bypasses the guards and no guarded block reaches
// the platform's own delete.
void *operator new(std::size_t size) { return NewBlock<true>(size, kPlainAlign); }
void *operator new[](std::size_t size) { return NewBlock<true>(size, kPlainAlign); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return NewBlock<false>(size, kPlainAlign); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return NewBlock<false>(size, kPlainAlign); }
void *operator new(std::size_t size, std::align_val_t align) { return NewBlock<true>(size, Align(align)); }
void *operator new[](std::size_t size, std::align_val_t align) { return NewBlock<true>(size, Align(align)); }
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return NewBlock<false>(size, Align(align));
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return NewBlock<false>(size, Align(align));
}

void operator delete(void *p) noexcept { FreeBlock(p, kPlainAlign); }
void operator delete[](void *p) noexcept { FreeBlock(p, kPlainAlign); }
void operator delete(void *p, std::size_t) noexcept { FreeBlock(p, kPlainAlign); }
void operator delete[](void *p, std::size_t) noexcept { FreeBlock(p, kPlainAlign); }
void operator delete(void *p, const std::nothrow_t &) noexcept { FreeBlock(p, kPlainAlign); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { FreeBlock(p, kPlainAlign); }
void operator delete(void *p, std::align_val_t align) noexcept { FreeBlock(p, Align(align)); }
void operator delete[](void *p, std::align_val_t align) noexcept { FreeBlock(p, Align(align)); }
void operator delete(void *p, std::size_t, std::align_val_t align) noexcept { FreeBlock(p, Align(align)); }
void operator delete[](void *p, std::size_t, std::align_val_t align) noexcept { FreeBlock(p, Align(align)); }
void operator delete(void *p, std::align_val_t align, const std::nothrow_t &) noexcept { FreeBlock(p, Align(align)); }
void operator delete[](void *p, std::align_val_t align, const std::nothrow_t &) noexcept {
    FreeBlock(p, Align(align));
}
