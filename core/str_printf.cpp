/*
 * Formats printf-style text by measuring it first and then writing it into a string of exactly
 * that length. SafeSprintf and TruncSprintf build the whole text through StrVPrintf before they
 * touch the caller's buffer, and differ in what they do with one that is too small: the first
 * throws, the second cuts. StrCopyN stands apart and copies plain text.
 */
#include "core/str_printf.h"

#include <cstdio>
#include <cstring>

#include "platform/xmsg.h"

std::string StrVPrintf(const char *format, va_list args) {
    // A vsnprintf pass uses up its argument list, so measuring takes a copy and args stays fresh
    // for the writing pass.
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        VTHROW(xmsg(std::string("Bad format text: ") + format));
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string StrPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    return StrVPrintf(format, args);
}

int SafeSprintf(char *buffer, size_t size, const char *format, ...) {
    std::string s;
    {
        va_list args;
        va_start(args, format);
        VaListEnd end(args);
        s = StrVPrintf(format, args);
    }
    if (size == 0)
        VTHROW(xmsg(std::string("Text does not fit its buffer: ") + format));
    if (s.size() >= size) {
        // The prefix is stored before the throw: size 4 and "hello" leave "hel" and a terminator.
        std::memcpy(buffer, s.data(), size - 1);
        buffer[size - 1] = '\0';
        VTHROW(xmsg(std::string("Text does not fit its buffer: ") + format));
    }
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

int TruncSprintf(char *buffer, size_t size, const char *format, ...) {
    if (size == 0)
        return 0;
    std::string s;
    {
        va_list args;
        va_start(args, format);
        VaListEnd end(args);
        s = StrVPrintf(format, args);
    }
    size_t n = s.size() < size ? s.size() : size - 1;
    std::memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

char *StrCopyN(char *dest, const char *src, size_t size) {
    if (size == 0)
        return dest;
    size_t n = 0;
    while (n + 1 < size && src[n] != '\0') {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = '\0';
    // With size 8 and "ab", zeros go to indexes 2 and 7; indexes 3 to 6 keep their old contents.
    dest[size - 1] = '\0';
    return dest;
}
