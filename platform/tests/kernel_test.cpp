/*
 * Checks the lock, the tick counter, the program path and the local time conversion. The tests
 * that swap process-wide state, the tick source and the TZ variable, put the old value back for
 * the tests that follow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/critical_section.h"
#include "platform/kernel.h"

TEST(CriticalSectionTest, ReentersOnOneThreadAndExcludesOthers) {
    CriticalSection cs;
    std::atomic<bool> otherGotIt{false};
    {
        CriticalSection::Lock outer(cs);
        CriticalSection::Lock inner(cs);  // a plain mutex would deadlock here
        // Re-entry is granted per thread, so the probe needs a second one. TryEnter returns at
        // once instead of waiting, so the join cannot hang while this thread holds the lock.
        std::thread other([&] { otherGotIt = cs.TryEnter(); if (otherGotIt) cs.Leave(); });
        other.join();
        EXPECT_FALSE(otherGotIt);
    }
    std::thread other([&] { otherGotIt = cs.TryEnter(); if (otherGotIt) cs.Leave(); });
    other.join();
    EXPECT_TRUE(otherGotIt);
}

namespace {
uint32_t NearWrap() { return 0xFFFFFFF0u; }
}  // namespace

TEST(Kernel, TickSourceIsReplaceableAndWrapsUnsigned) {
    TickCountSource previous = SetTickCountSource(&NearWrap);
    uint32_t before = GetTickCount();
    // The real clock must be back before the Sleep measurement below.
    SetTickCountSource(previous);
    EXPECT_EQ(before, 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0x10 - 0xFFFFFFF0 is 0x20 again in 32-bit arithmetic.
    EXPECT_EQ(static_cast<uint32_t>(before + 0x20u) - before, 0x20u);  // difference survives the wrap
    uint32_t a = GetTickCount();
    Sleep(20);
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - a), 20u);
}

TEST(Kernel, ModuleFileNameAndLocalTime) {
    std::string exe = ModuleFileName();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_NE(exe.find("test_platform"), std::string::npos);

    const char *oldTz = std::getenv("TZ");
    // A copy is kept because setenv may invalidate the text getenv returned.
    std::string saved = oldTz ? oldTz : "";
    // POSIX counts the offset westwards, so "UTC-2" is two hours ahead of UTC and time 0 reads as
    // 02:00.
    setenv("TZ", "UTC-2", 1);
    tzset();
    std::tm tm{};
    ASSERT_TRUE(LocalTime(0, tm));
    EXPECT_EQ(tm.tm_hour, 2);
    EXPECT_EQ(tm.tm_year, 70);
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
