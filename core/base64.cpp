/*
 * Converts bytes to base64 text and back. Encoding takes three bytes at a time and pads the rest
 * with '='. Decoding classifies each character through a table built at compile time, handles
 * clean groups of four at once, and falls back to one symbol at a time for blanks, padding, errors
 * or a nearly full output.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/str_printf.h"
#include "platform/xmsg.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode classes beside the symbol values 0..63.
constexpr int8_t kSkip = -1;
constexpr int8_t kInvalid = -2;
constexpr int8_t kPad = -3;

// Everything starts as invalid, so only characters named here are accepted. The special classes
// are negative, which lets a sign test tell them from values.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto &e : t)
        e = kInvalid;
    for (int v = 0; v < 64; ++v)
        t[static_cast<unsigned char>(kAlphabet[v])] = static_cast<int8_t>(v);
    t['\r'] = t['\n'] = t['\t'] = t[' '] = kSkip;
    t['='] = kPad;
    return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

char Base64Char(unsigned value) {
    if (value >= 64)
        VTHROW(xmsg(StrPrintf("base64 symbol value %u out of range", value)));
    return kAlphabet[value];
}

void EncodeBase64Block(char *out, const void *bytes, size_t count) {
    const auto *in = static_cast<const unsigned char *>(bytes);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    size_t rest = count - i;
    if (rest == 0)
        return;
    // One left-over byte 0x4D splits into 010011 and 010000, 19 and 16, and becomes "TQ==".
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2)
        v |= uint32_t{in[i + 1]} << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
}

std::string EncodeBase64(const void *bytes, size_t count) {
    // Rounds up to whole groups: 1 byte gives 4 characters, 0 bytes an empty string.
    std::string out((count + 2) / 3 * 4, '\0');
    EncodeBase64Block(out.data(), bytes, count);
    return out;
}

std::string EncodeBase64CString(const char *text) {
    return text ? EncodeBase64(text, std::strlen(text)) : std::string();
}

ptrdiff_t DecodeBase64(unsigned char *out, size_t capacity, const char *text, size_t length) {
    size_t written = 0;
    unsigned inGroup = 0;  // values of the current group so far
    uint32_t acc = 0;
    unsigned pending = 0;  // bits in acc not yet written
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length; ++i) {
        // Whole groups of four symbols (nearly all of a long text) go
        // straight to three bytes.
        while (inGroup == 0 && i + 4 <= length && written + 3 <= capacity) {
            const int8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
            // The OR is negative if any of the four is, so one test finds a special character; the
            // slow path then sorts it out.
            if ((a | b | c | d) < 0)
                break;
            const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
            out[written] = static_cast<unsigned char>(v >> 16);
            out[written + 1] = static_cast<unsigned char>(v >> 8);
            out[written + 2] = static_cast<unsigned char>(v);
            written += 3;
            i += 4;
        }
        // The fast loop moves i itself and may have used up the text, so it is tested again before
        // in[i] is read.
        if (i >= length)
            break;
        int8_t v = kDecode[in[i]];
        if (v == kSkip)
            continue;
        if (v == kInvalid)
            return -1;
        if (v == kPad) {
            // The group ends; a partial byte is dropped.
            inGroup = 0;
            acc = 0;
            pending = 0;
            continue;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        pending += 6;
        if (pending >= 8) {
            if (written == capacity)
                return -1;
            pending -= 8;
            out[written++] = static_cast<unsigned char>(acc >> pending);
            acc &= (1u << pending) - 1;
        }
        // Four values fill exactly three bytes, so acc and pending are empty whenever this returns
        // to 0; the fast path relies on that.
        inGroup = (inGroup + 1) % 4;
    }
    // "TQ==" gives one byte, while "TQ" stops with inGroup at 2 and returns -1.
    return inGroup == 0 ? static_cast<ptrdiff_t>(written) : -1;
}
