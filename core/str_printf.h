// printf into strings and into fixed buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#define VELMOR_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Ends a va_list on every way out of the function that started it, so a
// formatter that throws leaves no open argument list behind:
//   va_list args; va_start(args, format); VaListEnd end(args);
class VaListEnd {
public:
    explicit VaListEnd(va_list &args) : args_(args) {}
    VaListEnd(const VaListEnd &) = delete;
    VaListEnd &operator=(const VaListEnd &) = delete;
    ~VaListEnd() { va_end(args_); }

private:
    va_list &args_;
};

// A new string holding the formatted text; no length limit.
std::string StrPrintf(const char *format, ...) VELMOR_PRINTF(1, 2);
std::string StrVPrintf(const char *format, va_list args) VELMOR_PRINTF(1, 0);

// Formats into buffer[0..size). Throws xmsg when the text needs more than
// size - 1 characters; the buffer then holds a terminated prefix.
int SafeSprintf(char *buffer, size_t size, const char *format, ...) VELMOR_PRINTF(3, 4);
// As SafeSprintf, but cuts the text to fit; always terminated (size > 0).
int TruncSprintf(char *buffer, size_t size, const char *format, ...) VELMOR_PRINTF(3, 4);

// Copies at most size - 1 characters and terminates at index size - 1;
// size 0 does nothing.
char *StrCopyN(char *dest, const char *src, size_t size);
