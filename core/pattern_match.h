// A small regular-expression matcher for the classic subset: '.', '*', '+',
// '?', character classes "[a-z]" and "[^...]", '^' at the start and '$' at
// the end of the pattern, and '\' escaping the next character. There are no
// groups and no alternation; a quantifier applies to the one element before
// it.
//
// The search finds the leftmost match and, among those starting there, the
// longest. It runs over the set of pattern positions at once (no
// backtracking, no recursion): time is bounded by the text length times the
// pattern length, and no text can exhaust the stack.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class PatternMatcher {
public:
    // Compiles the pattern; xmsg naming it when it cannot be read.
    explicit PatternMatcher(std::string_view pattern);

    struct Match {
        size_t start = 0;
        size_t length = 0;
    };
    // The leftmost-longest match starting at or after from; false when
    // there is none.
    bool Search(std::string_view text, size_t from, Match &match) const;

    const std::string &Pattern() const noexcept { return pattern_; }

private:
    enum class Repeat : unsigned char { One, Star, Optional };
    struct Element {
        std::bitset<256> accepts;
        Repeat repeat = Repeat::One;
    };

    std::string pattern_;
    std::vector<Element> elements_;
    bool anchoredStart_ = false;
    bool anchoredEnd_ = false;
};
