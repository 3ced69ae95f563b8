/*
 * Scrambles a byte buffer in place with three passes: a swap of positions, a running XOR and the
 * addition of a repeating key. Unscrambling runs the inverse passes in the opposite order, and
 * needs the same key table to restore the bytes. The key comes from a preference setting or, when
 * that is empty, from a built-in table.
 */
#include "script_lib/scramble.h"

#include <cstring>
#include <utility>

#include "core/random.h"
#include "core/url_codec.h"
#include "core/user_pref.h"
#include "platform/xmsg.h"

namespace {

constexpr const char *kScrambleKeySetting = "ScrambleKey";

}  // namespace

const ScrambleKeyTable &DefaultScrambleKeyTable() {
    static const ScrambleKeyTable kTable = {
        {0x5A, 0x3C, 0x96, 0xE1, 0x27, 0x4B, 0xD8, 0x71, 0x0F, 0xB3, 0x6E, 0x92, 0xC5, 0x18, 0xA4, 0x7D}, 16};
    return kTable;
}

bool ParseScrambleKey(const std::string &hex, ScrambleKeyTable &table) {
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 32)
        return false;
    // Filled apart from the caller's table, which stays unchanged when a digit is bad.
    ScrambleKeyTable parsed{};
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Two digits make one byte: "1F" gives 1 * 16 + 15 = 31.
        parsed.bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    parsed.count = static_cast<uint32_t>(hex.size() / 2);
    table = parsed;
    return true;
}

ScrambleKeyTable CurrentScrambleKeyTable() {
    const std::string hex = UserPref::ReadString(user_pref::kSettingsSection, kScrambleKeySetting, "");
    // Only an empty setting selects the built-in table; a malformed one throws below.
    if (hex.empty())
        return DefaultScrambleKeyTable();
    ScrambleKeyTable table;
    if (!ParseScrambleKey(hex, table))
        VTHROW(xmsg(std::string("the setting ") + kScrambleKeySetting + " must hold 1 to 16 bytes as "
                    "hexadecimal digits (2 to 32 digits), not \"" + hex + "\""));
    return table;
}

// The swap and XOR passes only move bytes between positions: a buffer of
// fewer than two bytes has nothing to move.
void ScrambleSwapPass(std::span<unsigned char> b) {
    // Bytes a b c d become b a c d at i = 1, then b d c a at i = 3.
    for (size_t i = 1; i < b.size(); i += 2)
        std::swap(b[i], b[i / 2]);
}

void ScrambleXorPass(std::span<unsigned char> b) {
    // Each byte is combined with its already changed neighbour: 1, 2, 3 becomes 1, 3, 0.
    for (size_t i = 1; i < b.size(); ++i)
        b[i] ^= b[i - 1];
}

void ScrambleKeyPass(std::span<unsigned char> b, const ScrambleKeyTable &key) {
    // The sum wraps at 256, which the subtraction in UnscrambleKeyPass reverses. The count must
    // not be 0, as it is the divisor.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(b[i] + key.bytes[i % key.count]);
}

void UnscrambleKeyPass(std::span<unsigned char> b, const ScrambleKeyTable &key) {
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(b[i] - key.bytes[i % key.count]);
}

void UnscrambleXorPass(std::span<unsigned char> b) {
    // Runs from the end because each step needs the still scrambled byte before it. The last index
    // handled is 1, and an empty buffer never enters the loop.
    for (size_t i = b.size(); i-- > 1;)
        b[i] ^= b[i - 1];
}

void UnscrambleSwapPass(std::span<unsigned char> b) {
    const size_t n = b.size();
    // Below two bytes, the start index would wrap around or miss the exit at 1.
    if (n < 2)
        return;
    // From the largest odd index below n down to 1, undoing the swaps in
    // reverse order.
    for (size_t i = (n % 2 == 0) ? n - 1 : n - 2;; i -= 2) {
        // The exit test comes before the subtraction, since the unsigned index would wrap below 0.
        // Five bytes are undone at 3, then 1.
        std::swap(b[i], b[i / 2]);
        if (i == 1)
            break;
    }
}

void ScrambleBytes(std::span<unsigned char> buffer, const ScrambleKeyTable &key) {
    ScrambleSwapPass(buffer);
    ScrambleXorPass(buffer);
    ScrambleKeyPass(buffer, key);
}

void UnscrambleBytes(std::span<unsigned char> buffer, const ScrambleKeyTable &key) {
    UnscrambleKeyPass(buffer, key);
    UnscrambleXorPass(buffer);
    UnscrambleSwapPass(buffer);
}

void ScrambleWithPadding(std::span<unsigned char> buffer, const ScrambleKeyTable &key) {
    const void *zero = std::memchr(buffer.data(), 0, buffer.size());
    const size_t length = zero ? static_cast<const unsigned char *>(zero) - buffer.data() : buffer.size();
    // The terminator itself is kept, so the text's end can be found after unscrambling. In an
    // 8-byte buffer holding "abc", the filler covers indexes 4 to 7; without a terminator, or with
    // it in the last byte, nothing is filled.
    if (length + 1 < buffer.size())
        FillRandomBytes(buffer.data() + length + 1, buffer.size() - length - 1);
    ScrambleBytes(buffer, key);
}
