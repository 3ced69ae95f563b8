// The guarded allocator, in a binary of its own that always links it: every
// global form of new and delete against the counters, the guards, the
// errors and the trace lines.
#include "core/mem_debug/mem_debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <thread>

#include "core/str_printf.h"
#include "core/user_pref.h"
#include "platform/tests/temp_dir.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

#if defined(__SANITIZE_ADDRESS__)
// Sizes the machine cannot have are part of the tests: under ASan malloc
// answers them with null, as it does without ASan, instead of stopping.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Keeps the compiler from proving a block unused and dropping the pair of
// calls around it.
void Keep(void *p) { asm volatile("" : : "g"(p) : "memory"); }

// Default member initialisers read the counters, so declaring a Counts takes a snapshot at that
// point and a temporary Counts() reads the values of the moment. Where the declaration stands
// therefore decides what a test measures.
struct Counts {
    std::size_t bytes = MemDebug::LiveBytes();
    std::size_t blocks = MemDebug::LiveBlocks();
};

// One way of allocating a block and the matching way of releasing it.
struct Form {
    const char *name;
    std::size_t align;  // the alignment the form promises
    void *(*allocate)(std::size_t);
    // Takes the size that was asked for, because the sized forms of delete need it; the unsized
    // forms in the table ignore it.
    void (*release)(void *, std::size_t);
};

constexpr std::size_t kPlain = alignof(std::max_align_t);
constexpr std::align_val_t kAlign64{64};
constexpr std::align_val_t kAlign4k{4096};

// The lambdas capture nothing, so they convert to the plain function pointers of Form. In each row
// the release must use the alignment of its allocation, as the language requires of aligned
// blocks; the loops below run over the table, so a new row is covered by them without further
// code.
const Form kForms[] = {
    {"new / delete", kPlain, [](std::size_t n) { return ::operator new(n); },
     [](void *p, std::size_t) { ::operator delete(p); }},
    {"new[] / delete[]", kPlain, [](std::size_t n) { return ::operator new[](n); },
     [](void *p, std::size_t) { ::operator delete[](p); }},
    {"new / sized delete", kPlain, [](std::size_t n) { return ::operator new(n); },
     [](void *p, std::size_t n) { ::operator delete(p, n); }},
    {"new[] / sized delete[]", kPlain, [](std::size_t n) { return ::operator new[](n); },
     [](void *p, std::size_t n) { ::operator delete[](p, n); }},
    {"nothrow new / nothrow delete", kPlain, [](std::size_t n) { return ::operator new(n, std::nothrow); },
     [](void *p, std::size_t) { ::operator delete(p, std::nothrow); }},
    {"nothrow new[] / nothrow delete[]", kPlain, [](std::size_t n) { return ::operator new[](n, std::nothrow); },
     [](void *p, std::size_t) { ::operator delete[](p, std::nothrow); }},
    {"aligned new / aligned delete", 64, [](std::size_t n) { return ::operator new(n, kAlign64); },
     [](void *p, std::size_t) { ::operator delete(p, kAlign64); }},
    {"aligned new[] / sized aligned delete[]", 64, [](std::size_t n) { return ::operator new[](n, kAlign64); },
     [](void *p, std::size_t n) { ::operator delete[](p, n, kAlign64); }},
    {"aligned new / sized aligned delete", 4096, [](std::size_t n) { return ::operator new(n, kAlign4k); },
     [](void *p, std::size_t n) { ::operator delete(p, n, kAlign4k); }},
    {"aligned nothrow new / aligned nothrow delete", 64,
     [](std::size_t n) { return ::operator new(n, kAlign64, std::nothrow); },
     [](void *p, std::size_t) { ::operator delete(p, kAlign64, std::nothrow); }},
    {"aligned nothrow new[] / aligned delete[]", 4096,
     [](std::size_t n) { return ::operator new[](n, kAlign4k, std::nothrow); },
     [](void *p, std::size_t) { ::operator delete[](p, kAlign4k); }},
    // Alignments up to malloc's take the plain block layout.
    {"new aligned to 8 / aligned delete", kPlain, [](std::size_t n) { return ::operator new(n, std::align_val_t{8}); },
     [](void *p, std::size_t) { ::operator delete(p, std::align_val_t{8}); }},
};

bool AlignedTo(const void *p, std::size_t align) { return reinterpret_cast<std::uintptr_t>(p) % align == 0; }

}  // namespace

TEST(MemDebugTest, EveryFormReturnsAlignedBlocksForSizesZeroToSixtyFour) {
    for (const Form &f : kForms) {
        for (std::size_t n = 0; n <= 64; ++n) {
            void *p = f.allocate(n);
            ASSERT_NE(p, nullptr) << f.name << " size " << n;
            EXPECT_TRUE(AlignedTo(p, f.align)) << f.name << " size " << n << " at " << p;
            EXPECT_TRUE(AlignedTo(p, kPlain)) << f.name << " size " << n << " at " << p;
            // The fill ends directly before the trailing guard. If the block were laid out too
            // short, it would overwrite the guard and the release below would abort. Sizes 0 to 64
            // also place that guard at every offset within an aligned word.
            std::memset(p, 0xA5, n);  // every user byte is the caller's
            f.release(p, n);
        }
    }
}

TEST(MemDebugTest, EveryFormCountsLiveBytesAndBlocks) {
    for (const Form &f : kForms) {
        const Counts before;
        void *a = f.allocate(10);
        void *b = f.allocate(20);
        void *c = f.allocate(30);
        Keep(a), Keep(b), Keep(c);
        // Releasing the middle block first shows that the counters do not depend on the order of
        // releases. The sizes differ, so subtracting the wrong one would show: 10 + 20 + 30 - 20
        // leaves 40 bytes in 2 blocks.
        f.release(b, 20);
        const Counts during;
        EXPECT_EQ(during.bytes - before.bytes, 40u) << f.name;
        EXPECT_EQ(during.blocks - before.blocks, 2u) << f.name;
        f.release(a, 10);
        f.release(c, 30);
        const Counts after;
        EXPECT_EQ(after.bytes, before.bytes) << f.name;
        EXPECT_EQ(after.blocks, before.blocks) << f.name;
    }
}

TEST(MemDebugTest, EmptyBlockHoldsOnlyItsGuards) {
    const Counts before;
    void *p = ::operator new(0);
    void *q = ::operator new(0);
    Keep(p), Keep(q);
    // Even blocks of size 0 must have distinct addresses while both are live. They add nothing to
    // the byte count but still count as blocks, hence 0 more bytes and 2 more blocks below.
    EXPECT_NE(p, q);
    const Counts during;
    EXPECT_EQ(during.bytes, before.bytes);
    EXPECT_EQ(during.blocks - before.blocks, 2u);
    ::operator delete(p);
    ::operator delete(q);
    EXPECT_EQ(Counts().blocks, before.blocks);
}

TEST(MemDebugTest, ObjectsAndContainersPassThroughTheGuards) {
    const Counts before;
    {
        // Long enough that the string cannot keep its text inside the object and has to call
        // operator new.
        std::string text(1000, 'x');
        auto *numbers = new int[100]();
        struct alignas(128) Wide {
            char bytes[200];
        };
        auto *wide = new Wide{};
        EXPECT_TRUE(AlignedTo(wide, 128));
        // A lower bound, since a string may reserve more than its length. sizeof(Wide) is 256, its
        // 200 bytes rounded up to a multiple of 128, so with 4-byte ints at least 1656 bytes are
        // expected.
        EXPECT_GE(Counts().bytes - before.bytes, 1000u + 400u + sizeof(Wide));
        delete wide;
        delete[] numbers;
    }
    // The inner scope has ended, so the string has released its buffer too and the counters must
    // be back at the snapshot.
    EXPECT_EQ(Counts().bytes, before.bytes);
    EXPECT_EQ(Counts().blocks, before.blocks);
}

namespace {
// Overwrites one byte at offset from the start of a fresh 8-byte block, then
// releases the block.
void DamageAndRelease(std::ptrdiff_t offset) {
    unsigned char *p = static_cast<unsigned char *>(::operator new[](8));
    volatile std::ptrdiff_t at = offset;  // hidden from the bounds warnings
    // 0xFF occurs in no byte of the guard value 0x649B, so the write changes whichever guard byte
    // it hits.
    p[at] = 0xFF;
    ::operator delete[](p);
}
}  // namespace

// EXPECT_DEATH runs its statement in a child process, so the damage and the abort leave this
// process and its heap untouched.
TEST(MemDebugDeathTest, DamagedGuardStopsTheProcessWithItsDiagnostic) {
    struct Case {
        // Relative to the user address. The header fills -16 to -1: the leading guard from -16 to
        // -13, the size word from -12 to -5, the second guard from -4 to -1. The trailing guard of
        // the 8-byte block lies at 8 to 11, so the first two cases hit its first and last byte.
        std::ptrdiff_t offset;
        // A regular expression searched for in the child's stderr, which is why literal
        // parentheses are escaped. A fragment of the message is enough to match.
        const char *diagnostic;
    } cases[] = {
        {8, "heap damage: the block at 0x[0-9a-f]+ cannot be released: its trailing guard is damaged"},
        {11, "its trailing guard is damaged \\(a write past the end of the block\\)"},
        {-1, "the guard behind its size is damaged"},
        {-16, "its leading guard is damaged"},
        // A write into the size word is found before the size is trusted:
        // its low byte, a middle one, and the bytes of its check.
        {-12, "its size is damaged \\(a write before the block\\)"},
        {-9, "its size is damaged"},
        {-7, "its size is damaged"},
        {-5, "its size is damaged"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(DamageAndRelease(c.offset), c.diagnostic) << "offset " << c.offset;
}

TEST(MemDebugDeathTest, DamagedAlignedBlockStopsTheProcess) {
    EXPECT_DEATH(
        {
            auto *p = static_cast<unsigned char *>(::operator new(64, kAlign64));
            volatile std::size_t at = 64;
            p[at] = 0xFF;
            ::operator delete(p, kAlign64);
        },
        "trailing guard is damaged");
}

TEST(MemDebugTest, SizesBeyondTheGuardsRaiseBadAllocWithTheSizeAndCountNothing) {
    // Header and trailer add 16 + 4 = 20 bytes. SIZE_MAX - 19 is the smallest size whose sum
    // wraps, to 0; SIZE_MAX - 20 is the largest whose sum still fits. SIZE_MAX / 2 wraps nowhere
    // but is beyond the 48 bits of the size word.
    const std::size_t sizes[] = {SIZE_MAX, SIZE_MAX - 19, SIZE_MAX - 20, SIZE_MAX / 2};
    for (std::size_t n : sizes) {
        const Counts before;
        try {
            Keep(::operator new(n));
            ADD_FAILURE() << "no error for " << n;
        } catch (const std::bad_alloc &e) {
            auto *oom = dynamic_cast<const OutOfMemory *>(&e);
            // The ASSERT form leaves the test on a null pointer, so the dereference below is
            // reached only with an OutOfMemory.
            ASSERT_NE(oom, nullptr) << n;
            EXPECT_EQ(oom->requested(), n);
            EXPECT_EQ(std::string(e.what()), StrPrintf("out of memory: %zu bytes cannot be allocated", n));
            EXPECT_STREQ(OutOfMemoryText(e), e.what());
        }
        EXPECT_THROW(Keep(::operator new[](n)), std::bad_alloc) << n;
        EXPECT_THROW(Keep(::operator new(n, kAlign64)), std::bad_alloc) << n;
        // The nothrow forms report the same failure by a null result instead of an exception.
        EXPECT_EQ(::operator new(n, std::nothrow), nullptr) << n;
        EXPECT_EQ(::operator new[](n, kAlign4k, std::nothrow), nullptr) << n;
        // The caught exception and the strings made from it are gone by now, so only a failed
        // attempt that was counted could make a difference.
        const Counts after;
        EXPECT_EQ(after.bytes, before.bytes) << n;
        EXPECT_EQ(after.blocks, before.blocks) << n;
    }
}

// What the language promises every handler of its own allocation failure.
TEST(MemDebugTest, FailedNewExpressionIsCaughtAsBadAlloc) {
    // Volatile hides the value from the compiler, which could otherwise diagnose the impossible
    // array size at build time. For char the element count is the byte count, so the message has
    // to name this very number.
    volatile std::size_t huge = SIZE_MAX - 7;
    std::string caught;
    try {
        char *p = new char[huge];
        Keep(p);
        delete[] p;
    } catch (const std::bad_alloc &e) {
        caught = e.what();
    }
    EXPECT_EQ(caught, StrPrintf("out of memory: %zu bytes cannot be allocated", SIZE_MAX - 7));
}

namespace {
int gHandlerCalls = 0;
// operator new calls the installed handler and tries again until it succeeds or finds no handler.
// Removing itself ends that loop after one call; a handler that merely returned would be called
// forever.
void GiveUp() {
    ++gHandlerCalls;
    std::set_new_handler(nullptr);
}
}  // namespace

TEST(MemDebugTest, NewHandlerIsAskedBeforeTheErrorButNotForAnOverflow) {
    gHandlerCalls = 0;
    std::set_new_handler(&GiveUp);
    // With the 20 guard bytes the sum wraps to 15. No freed memory could help such a request, so
    // the handler must not be called and is still installed for the next one.
    volatile std::size_t overflowing = SIZE_MAX - 4;  // cannot fit with its guards
    // Fits the size word, but no process has that much memory.
    volatile std::size_t unavailable = std::size_t{1} << 47;
    EXPECT_THROW(Keep(::operator new(overflowing)), std::bad_alloc);
    EXPECT_EQ(gHandlerCalls, 0);
    EXPECT_THROW(Keep(::operator new(unavailable)), std::bad_alloc);
    EXPECT_EQ(gHandlerCalls, 1);
    // The handler is global to the process; this clears it even if GiveUp never ran.
    std::set_new_handler(nullptr);
}

namespace {
class MemDebugTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceResetForTesting();
        TraceSetDirectory(dir_ / "trace");
        ASSERT_TRUE(TraceFileOpen());
    }
    void TearDown() override {
        // Tracing stops before the trace state is reset, so releases during the clean-up write no
        // lines.
        MemDebug::SetTraceLevel(0);
        TraceResetForTesting();
    }
    // The text of every trace file written.
    std::string Traced() const {
        std::string all;
        // Files lie two levels deep, one directory per month. Directory iteration has no fixed
        // order, so callers may search the text but not rely on the order between files.
        for (const auto &month : std::filesystem::directory_iterator(dir_ / "trace"))
            for (const auto &day : std::filesystem::directory_iterator(month.path()))
                all += dir_.Read("trace/" + month.path().filename().string() + "/" + day.path().filename().string());
        return all;
    }

    // Destroyed after TearDown, so the directory outlives the trace state that writes into it.
    TempDir dir_;
};
}  // namespace

TEST_F(MemDebugTraceTest, AllocationsAndReleasesAreTracedOnlyAboveLevelZero) {
    void *quiet = ::operator new(24);
    const std::string quietAt = StrPrintf("%p", quiet);
    ::operator delete(quiet);
    MemDebug::SetTraceLevel(1);
    void *loud = ::operator new(24);
    const std::string loudAt = StrPrintf("%p", loud);
    ::operator delete(loud);
    MemDebug::SetTraceLevel(0);
    void *after = ::operator new(24);
    const std::string afterAt = StrPrintf("%p", after);
    ::operator delete(after);

    const std::string traced = Traced();
    EXPECT_NE(traced.find("new " + loudAt + ", 24 bytes\n"), std::string::npos) << traced;
    // Plain operator delete is given no size, yet the line must still show the 24 bytes that were
    // asked for.
    EXPECT_NE(traced.find("delete " + loudAt + ", 24 bytes\n"), std::string::npos) << traced;
    // Level 0 before and after: blocks at other addresses left no line.
    for (const std::string &at : {quietAt, afterAt}) {
        // malloc may hand out a released address again. If a quiet block shared its address with
        // the loud one, the address would rightly be in the trace and the check would prove
        // nothing.
        if (at != loudAt) {
            EXPECT_EQ(traced.find(at), std::string::npos) << traced;
        }
    }
}

TEST_F(MemDebugTraceTest, OtherThreadsAllocateWithoutTracing) {
    MemDebug::SetTraceLevel(1);
    std::string seenAt;
    std::thread worker([&seenAt] {
        void *seen = ::operator new(40);
        seenAt = StrPrintf("%p", seen);
        ::operator delete(seen);
    });
    // The join orders the worker's write to seenAt before the read below.
    worker.join();
    MemDebug::SetTraceLevel(0);
    // The size is part of the search because the main thread is still traced and may get the same
    // address for a block of another size.
    EXPECT_EQ(Traced().find(seenAt + ", 40 bytes"), std::string::npos);
}

TEST_F(MemDebugTraceTest, ReportWritesTheCounters) {
    // The trace level is still 0 here: the report does not depend on it.
    MemDebug::Report();
    EXPECT_TRUE(std::regex_search(Traced(), std::regex("memory: [1-9][0-9]* bytes live in [1-9][0-9]* blocks\n")))
        << Traced();
}

TEST_F(MemDebugTraceTest, MemoryDecorationShowsTheCountersWhenItsFlagIsSet) {
    dir_.Write("velmordb.ini", "[Log]\nAppToFile=1\nAppTraceLevel=1\nAppTraceMemory=1\n");
    UserPref::SetLookupPaths(dir_ / "absent.ini", dir_.path());
    UserPref::ResetForTesting();
    UserPref::Init("App");
    VTRACE(Error, "with counters");
    // Differs from the first text only in lacking AppTraceMemory; the reset and the new Init make
    // the changed file take effect.
    dir_.Write("velmordb.ini", "[Log]\nAppToFile=1\nAppTraceLevel=1\n");
    UserPref::ResetForTesting();
    UserPref::Init("App");
    VTRACE(Error, "without counters");
    // The settings and lookup paths are shared by the whole process, so they are put back for the
    // tests that follow.
    UserPref::ResetForTesting();
    UserPref::SetLookupPaths(user_pref::kFixedPath, "");

    const std::string traced = Traced();
    EXPECT_TRUE(std::regex_search(traced, std::regex(" \\[[1-9][0-9]* bytes, [1-9][0-9]* blocks\\] with counters\n")))
        << traced;
    // Shows that the second line was written at all; without this, the missing decoration checked
    // below could just mean a missing line.
    EXPECT_NE(traced.find(" without counters\n"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("blocks] without"), std::string::npos) << traced;
}
