/*
 * Compiles a pattern into a flat row of elements, each a set of accepted byte values with a repeat
 * mark, then feeds a text through that row one byte at a time. The constructor turns the outer
 * anchors into two flags and throws on a pattern it cannot read, so Search starts from a complete
 * row. Search keeps, for every position in the row, the start of the thread waiting there; a
 * thread standing past the last element has matched. Its working state is local, and the row stays
 * unchanged.
 */
#include "core/pattern_match.h"

#include <limits>

#include "core/str_printf.h"
#include "platform/xmsg.h"

namespace {

// The largest size_t, so a plain < lets any real start replace an empty slot.
constexpr size_t kInactive = std::numeric_limits<size_t>::max();

[[noreturn]] void BadPattern(std::string_view pattern, const char *why) {
    VTHROW(xmsg(StrPrintf("bad pattern \"%.*s\": %s", static_cast<int>(pattern.size()), pattern.data(), why)));
}

}  // namespace

PatternMatcher::PatternMatcher(std::string_view pattern) : pattern_(pattern) {
    size_t i = 0;
    size_t end = pattern.size();
    if (i < end && pattern[i] == '^') {
        anchoredStart_ = true;
        ++i;
    }
    // A final '$' anchors unless it is escaped.
    if (end > i && pattern[end - 1] == '$') {
        size_t backslashes = 0;
        // Backslashes pair up from the left: one before the '$' makes it literal, two are an
        // escaped backslash and leave it an anchor.
        for (size_t k = end - 1; k > i && pattern[k - 1] == '\\'; --k)
            ++backslashes;
        if (backslashes % 2 == 0) {
            anchoredEnd_ = true;
            --end;
        }
    }
    while (i < end) {
        const unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c == '*' || c == '+' || c == '?') {
            // x+ leaves a starred element at the back, so "a+?" is refused just as "a**" is.
            if (elements_.empty() || elements_.back().repeat != Repeat::One)
                BadPattern(pattern, "a repeat mark must follow a character, '.' or a class");
            Element &last = elements_.back();
            if (c == '*') {
                last.repeat = Repeat::Star;
            } else if (c == '?') {
                last.repeat = Repeat::Optional;
            } else {
                // x+ is x followed by x*.
                Element more = last;
                more.repeat = Repeat::Star;
                elements_.push_back(more);
            }
            ++i;
            continue;
        }
        Element element;
        if (c == '.') {
            element.accepts.set();
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= end)
                BadPattern(pattern, "it ends in a lone backslash");
            element.accepts.set(static_cast<unsigned char>(pattern[i + 1]));
            i += 2;
        } else if (c == '[') {
            ++i;
            bool negate = false;
            if (i < end && pattern[i] == '^') {
                negate = true;
                ++i;
            }
            bool first = true;
            for (;;) {
                if (i >= end)
                    BadPattern(pattern, "a '[' class is not closed");
                unsigned char low = static_cast<unsigned char>(pattern[i]);
                // A ']' directly after "[" or "[^" is a member: "[]a]" accepts ']' and 'a'.
                if (low == ']' && !first)
                    break;
                first = false;
                if (low == '\\' && i + 1 < end)
                    low = static_cast<unsigned char>(pattern[++i]);
                ++i;
                unsigned char high = low;
                // A '-' just before the closing ']' stands for itself: "[a-]" accepts 'a' and '-'.
                if (i + 1 < end && pattern[i] == '-' && pattern[i + 1] != ']') {
                    high = static_cast<unsigned char>(pattern[i + 1]);
                    i += 2;
                    if (high == '\\' && i < end)
                        high = static_cast<unsigned char>(pattern[i++]);
                    if (high < low)
                        BadPattern(pattern, "a range in a class runs backwards");
                }
                // v is wider than a byte; an unsigned char could not pass a high of 255 and the
                // loop would not end.
                for (unsigned v = low; v <= high; ++v)
                    element.accepts.set(v);
            }
            ++i;  // the ']'
            if (negate)
                element.accepts.flip();
        } else {
            element.accepts.set(c);
            ++i;
        }
        elements_.push_back(element);
    }
}

// With "a+" (held as a, a*) on "aab", start 0 is accepted at p = 1 and again at p = 2; 'b' then
// stops it, giving start 0, length 2. On false, match is left untouched.
bool PatternMatcher::Search(std::string_view text, size_t from, Match &match) const {
    const size_t m = elements_.size();
    const size_t n = text.size();
    if (from > n)
        return false;
    // For each pattern position, the earliest start of a thread standing
    // there: of two threads in one state the earlier one always wins.
    std::vector<size_t> current(m + 1, kInactive);
    std::vector<size_t> next(m + 1, kInactive);
    size_t bestStart = kInactive;
    size_t bestEnd = 0;

    for (size_t p = from;; ++p) {
        // '^' means the start of the text, not from: an anchored search with from > 0 finds
        // nothing.
        if (bestStart == kInactive && (!anchoredStart_ || p == 0) && current[0] == kInactive)
            current[0] = p;
        // Optional and starred elements may be passed over.
        for (size_t i = 0; i < m; ++i)
            if (current[i] != kInactive && elements_[i].repeat != Repeat::One && current[i] < current[i + 1])
                current[i + 1] = current[i];
        // One ascending pass was enough for the skips above, since they lead only from i to i + 1.
        if (current[m] != kInactive && (!anchoredEnd_ || p == n)) {
            const size_t start = current[m];
            if (start < bestStart || (start == bestStart && p > bestEnd)) {
                bestStart = start;
                bestEnd = p;
            }
        }
        if (p == n)
            break;

        const unsigned char c = static_cast<unsigned char>(text[p]);
        bool any = false;
        std::fill(next.begin(), next.end(), kInactive);
        for (size_t i = 0; i < m; ++i) {
            const size_t start = current[i];
            // A thread that began after the best start cannot win any more.
            if (start == kInactive || (bestStart != kInactive && start > bestStart))
                continue;
            if (!elements_[i].accepts.test(c))
                continue;
            // A starred element keeps its thread; the skip pass moves a copy onward at the next p.
            const size_t target = elements_[i].repeat == Repeat::Star ? i : i + 1;
            if (start < next[target])
                next[target] = start;
            any = true;
        }
        current.swap(next);
        // Nothing left to extend and no new start allowed: done.
        if (!any && (bestStart != kInactive || anchoredStart_))
            break;
    }
    if (bestStart == kInactive)
        return false;
    match.start = bestStart;
    match.length = bestEnd - bestStart;
    return true;
}
