// A local clock standing at Friday 2013-07-05 14:03:09.456 while the
// guard lives, for tests of what "now", "today" and the current year give.
#pragma once

#include "core/date_time.h"

namespace velmor_test {

inline SystemTime FixedNow() {
    SystemTime t;
    t.year = 2013;
    t.month = 7;
    t.dayOfWeek = 5;
    t.day = 5;
    t.hour = 14;
    t.minute = 3;
    t.second = 9;
    t.milliseconds = 456;
    return t;
}

class FixedClock {
public:
    FixedClock() : old_(SetLocalTimeSource(&FixedNow)) {}
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    ~FixedClock() { SetLocalTimeSource(old_); }

private:
    LocalTimeSource old_;
};

}  // namespace velmor_test
