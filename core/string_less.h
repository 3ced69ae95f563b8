// The two text orderings of the system.
//
// Name-keyed tables and maps (scopes, function and method tables, field
// maps, registries) compare names ignoring case. The fold is ASCII only and
// goes to upper case, so '_' (0x5F) sorts after 'Z' and bytes from 0x80 on
// sort after all ASCII: strcasecmp folds to lower case, which would place '_'
// before the letters and break binary searches over tables sorted this way.
#pragma once

#include <string_view>

// The ASCII upper-case fold of one byte; other bytes stay as they are.
constexpr unsigned char FoldUpperAscii(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Below, equal to or above 0 as a sorts before, with or after b ignoring
// case: bytes compared as unsigned values after folding a-z to upper case;
// a text that is a prefix of another sorts first.
constexpr int CompareIgnoreCase(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;  // equal bytes fold alike
        const int ca = FoldUpperAscii(static_cast<unsigned char>(a[i]));
        const int cb = FoldUpperAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// CompareIgnoreCase(a, b) == 0, at a fraction of its cost: the fold keeps
// lengths, and equal bytes need no fold.
constexpr bool EqualIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldUpperAscii(static_cast<unsigned char>(a[i])) !=
                                FoldUpperAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// As CompareIgnoreCase without the fold: plain unsigned byte order.
constexpr int CompareBytes(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int ca = static_cast<unsigned char>(a[i]);
        const int cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Orders every name-keyed map and set; transparent, so a std::map keyed by
// std::string can be searched with a string_view or a C text.
struct StringILess {
    using is_transparent = void;
    constexpr bool operator()(std::string_view a, std::string_view b) const noexcept {
        return CompareIgnoreCase(a, b) < 0;
    }
};

// Byte order without folding; orders the record-set pools of the cache.
struct StringLess {
    using is_transparent = void;
    constexpr bool operator()(std::string_view a, std::string_view b) const noexcept {
        return CompareBytes(a, b) < 0;
    }
};
