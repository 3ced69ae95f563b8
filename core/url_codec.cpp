/*
 * Turns bytes into form-encoded text and back, letting malformed escapes through instead of
 * reporting them. The encoder looks up each byte in a table built at compile time; the decoder
 * makes one pass over a range, and the C string and std::string entry points hand their text to
 * it.
 */
#include "core/url_codec.h"

#include <array>
#include <cstring>

#include "core/hex_digit.h"

namespace {

constexpr std::array<bool, 256> MakeSafeTable() {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    t['-'] = t['.'] = t['_'] = t['~'] = true;
    return t;
}
constexpr std::array<bool, 256> kSafe = MakeSafeTable();

constexpr char kHex[] = "0123456789ABCDEF";


}  // namespace

std::string UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xE9 would otherwise give a negative table index.
        auto c = static_cast<unsigned char>(ch);
        if (kSafe[c]) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High half first: '/' is 0x2F, so 2 and 15 give "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// A null pointer encodes as the empty text; a string_view must not be built from one.
std::string UrlEncode(const char *text) {
    return UrlEncode(text ? std::string_view(text) : std::string_view());
}

std::string UrlDecode(const char *begin, const char *end) {
    std::string out;
    if (begin == nullptr || end <= begin)
        return out;
    out.reserve(static_cast<size_t>(end - begin));
    const char *p = begin;
    while (p < end) {
        char c = *p++;
        if (c == '+') {
            out.push_back(' ');
            continue;
        }
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        int value = 0, digits = 0;
        // Stops at the first non-digit and leaves it for the outer loop: "%4G" gives byte 4, then
        // 'G'.
        while (digits < 2 && p < end && HexDigitValue(*p) >= 0) {
            value = value * 16 + HexDigitValue(*p++);
            ++digits;
        }
        // "%00" uses up both digits and still gives '%', so an escape can't put a zero byte into
        // the result.
        out.push_back(digits == 0 || value == 0 ? '%' : static_cast<char>(value));
    }
    return out;
}

std::string UrlDecodeCString(const char *text) {
    return text ? UrlDecode(text, text + std::strlen(text)) : std::string();
}

std::string UrlDecodeString(const std::string &text) {
    return UrlDecode(text.data(), text.data() + text.size());
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
