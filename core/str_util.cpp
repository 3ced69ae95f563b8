/*
 * Searches, replaces, trims and splits text byte by byte, with case folding limited to ASCII
 * letters. The char * trims move a pointer or write a terminator into the caller's buffer, while
 * the std::string ones change the string's size. The char * overloads of FindNoCase and
 * TrimLeftChars forward to the const versions and cast the result back, which is valid because the
 * text came in writable.
 */
#include "core/str_util.h"

#include <cstring>

namespace {

unsigned char FoldAscii(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// The terminator is never a member: strchr would find it in every set.
bool InSet(const char *set, char c) {
    return c != '\0' && set != nullptr && std::strchr(set, c) != nullptr;
}

// Tests for a prefix, not for equality: the text may go on behind the pattern. The text's
// terminator ends the comparison, so nothing behind it is read.
bool MatchesNoCase(const char *text, const char *pattern) {
    for (; *pattern != '\0'; ++text, ++pattern) {
        if (*text == '\0' || FoldAscii(*text) != FoldAscii(*pattern))
            return false;
    }
    return true;
}

}  // namespace

const char *FindNoCase(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    for (const char *p = text; *p != '\0'; ++p) {
        if (MatchesNoCase(p, pattern))
            return p;
    }
    return nullptr;
}

char *FindNoCase(char *text, const char *pattern) {
    return const_cast<char *>(FindNoCase(static_cast<const char *>(text), pattern));
}

std::string ReplaceAll(const std::string &text, const std::string &search,
                       const std::string &replacement) {
    // An empty search text would match without moving from forward, and the loop below would never
    // end, so it counts as no match.
    size_t match = search.empty() ? std::string::npos : text.find(search);
    if (match == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (match != std::string::npos) {
        out.append(text, from, match - from);
        out += replacement;
        // The search goes on in text, behind the match, and never looks at out: replacing "aa" by
        // "b" in "aaa" gives "ba".
        from = match + search.size();
        match = text.find(search, from);
    }
    out.append(text, from, std::string::npos);
    return out;
}

const char *TrimLeftChars(const char *text, const char *set) {
    while (InSet(set, *text))
        ++text;
    return text;
}

char *TrimLeftChars(char *text, const char *set) {
    return const_cast<char *>(TrimLeftChars(static_cast<const char *>(text), set));
}

char *TrimRightChars(char *text, const char *set) {
    size_t n = std::strlen(text);
    while (n > 0 && InSet(set, text[n - 1]))
        --n;
    // Written even when nothing was trimmed, so text must be writable; a text made up of set
    // characters alone becomes empty.
    text[n] = '\0';
    return text;
}

// The result may point behind the start of the buffer, so whoever must free the buffer has to keep
// the original pointer.
char *TrimChars(char *text, const char *set) { return TrimRightChars(TrimLeftChars(text, set), set); }

std::string &TrimLeftChars(std::string &text, const char *set) {
    size_t n = 0;
    while (n < text.size() && InSet(set, text[n]))
        ++n;
    text.erase(0, n);
    return text;
}

std::string &TrimRightChars(std::string &text, const char *set) {
    size_t n = text.size();
    while (n > 0 && InSet(set, text[n - 1]))
        --n;
    text.resize(n);
    return text;
}

std::string &TrimChars(std::string &text, const char *set) {
    // With the right end cut first, the erase at the front has fewer characters to shift.
    return TrimLeftChars(TrimRightChars(text, set), set);
}

std::string TextBefore(const char *text, char c) {
    if (text == nullptr)
        return std::string();
    // strchr finds the terminator when asked for a zero, so a zero c is handled here as one that
    // does not occur.
    const char *at = c != '\0' ? std::strchr(text, c) : nullptr;
    return at ? std::string(text, at) : std::string(text);
}

std::string TextAfter(const char *text, char c) {
    if (text == nullptr || c == '\0')
        return std::string();
    const char *at = std::strchr(text, c);
    return at ? std::string(at + 1) : std::string();
}

// Looks at the first byte and not at the size, so a string that starts with a zero byte counts as
// empty.
bool IsEmptyString(const std::string &s) { return s.c_str()[0] == '\0'; }

const std::string &EmptyString() {
    // Made on first use and never destroyed, so it stays valid for callers
    // that run during the process's shutdown.
    static const std::string *empty = new std::string();
    return *empty;
}
