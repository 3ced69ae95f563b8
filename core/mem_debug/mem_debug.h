// The guarded allocator: the program's own global new and delete.
//
// Linked into a binary (the build switch VELMOR_MEMDEBUG, on in the normal
// build), it replaces every form of the global operator new and delete.
// Each block carries guard words around the caller's bytes:
//
//   leading guard  32 bits  0x649B
//   size word      64 bits  the bytes the caller asked for (low 48 bits)
//                           and a check of that size (high 16 bits)
//   second guard   32 bits  0x649B
//   user bytes     size     returned to the caller (aligned as malloc's)
//   trailing guard 32 bits  0x649B, right behind the user bytes (unaligned)
//
// A release checks the guards and the size word, before the size is used
// to find the trailing guard; damage means the heap can no longer be
// trusted, so the process writes what it found to stderr and aborts. The
// allocator counts the live bytes and blocks (the trace log's memory
// decoration shows them) and can trace every allocation and release.
//
// The sanitizer build leaves the allocator out: replaced operators would
// hide new/delete mismatches from AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

class MemDebug {
public:
    // The guard word and the block's extra bytes around the user bytes.
    static constexpr uint32_t kGuard = 0x649B;
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::size_t kTrailerSize = 4;

    // Sum of the sizes and number of the blocks not yet released.
    static std::size_t LiveBytes() noexcept;
    static std::size_t LiveBlocks() noexcept;

    // Above 0, every allocation and release made on the main thread writes
    // a trace line. Starts at 0; a diagnostic switch for debugging and tests.
    static unsigned TraceLevel() noexcept;
    static void SetTraceLevel(unsigned level) noexcept;

    // Obtains a block for size user bytes, aligned to align (at least that
    // of malloc), and writes its guards. Returns the user address, or null
    // when the memory cannot be had (also for a size beyond the size
    // word's 48 bits). Nothing is counted or traced here.
    static void *AllocBlock(std::size_t size, std::size_t align = kHeaderSize) noexcept;
    // Checks the two header guards, the size word, then the trailing guard
    // of the block at user and returns the address of its header. Damage ends the process with a diagnostic.
    static unsigned char *CheckBlock(void *user) noexcept;
    // Zeroes the header words and the trailing guard of a checked block.
    static void ClearGuards(unsigned char *header) noexcept;

    // Writes the live bytes and blocks to the trace log.
    static void Report();

    // Set while an allocation trace line is written, so the trace writer's
    // own allocations are not traced again.
    class TracingNow {
    public:
        TracingNow() noexcept;
        ~TracingNow();
        TracingNow(const TracingNow &) = delete;
        TracingNow &operator=(const TracingNow &) = delete;
        static bool IsSet() noexcept;

    private:
        bool previous_;
    };
};
