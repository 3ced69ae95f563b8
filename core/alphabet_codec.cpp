/*
 * Packs bytes into symbols of a power-of-two alphabet and back, through a small bit accumulator.
 * Both directions first pass CheckedBits, which gives the symbol width or throws, then shift input
 * in at the low end and take output from the high end. The base-32 functions only supply the size
 * and alphabet.
 */
#include "core/alphabet_codec.h"

#include <cstdint>
#include <cstring>

#include "core/str_printf.h"
#include "platform/xmsg.h"

unsigned BitsPerSymbol(unsigned n) {
    // Zero has no set bit, so the loop below would never end.
    if (n == 0)
        return 0;
    unsigned bits = 0;
    while ((n & 1u) == 0) {
        n >>= 1;
        ++bits;
    }
    return bits;
}

unsigned AlphabetIndex(char c, const char *alphabet, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (alphabet[i] == c)
            return i;
    }
    return n;
}

namespace {

// Only the fixed alphabets reach these codecs; a broken one is a
// programming error, reported as an exception rather than by ending the
// program.
unsigned CheckedBits(unsigned n, const char *alphabet) {
    // A size of 1 would give 0 bits and an endless encoding loop. The length test keeps every
    // masked index inside the alphabet.
    unsigned bits = BitsPerSymbol(n);
    if (n < 2 || n >= 256 || (n & (n - 1)) != 0 || bits > 7 || alphabet == nullptr ||
        std::strlen(alphabet) < n)
        VTHROW(xmsg(StrPrintf("unusable alphabet of %u characters for bit packing", n)));
    return bits;
}

}  // namespace

std::string EncodeAlphabet(const void *bytes, size_t count, unsigned n, const char *alphabet) {
    const unsigned bits = CheckedBits(n, alphabet);
    const unsigned mask = n - 1;
    const auto *in = static_cast<const unsigned char *>(bytes);
    std::string out;
    out.reserve((count * 8 + bits - 1) / bits);
    uint32_t acc = 0;     // pending bits, the oldest highest
    unsigned pending = 0;  // how many
    for (size_t i = 0; i < count; ++i) {
        acc = (acc << 8) | in[i];
        pending += 8;
        while (pending >= bits) {
            pending -= bits;
            out.push_back(alphabet[(acc >> pending) & mask]);
        }
        // Drops the bits already emitted. In base 32 the byte 0xFF gives 31, 'V', and leaves 111,
        // which is padded to 11100 = 28, 'S'.
        acc &= (1u << pending) - 1;
    }
    if (pending > 0)
        out.push_back(alphabet[(acc << (bits - pending)) & mask]);
    return out;
}

std::pair<PtrArray<unsigned char>, unsigned int> DecodeAlphabet(const char *text, unsigned n,
                                                                const char *alphabet) {
    const unsigned bits = CheckedBits(n, alphabet);
    const size_t length = text ? std::strlen(text) : 0;
    // Rounds up, so "VS" (10 bits) yields 2 bytes, 0xFF and a 0 from the two left-over bits,
    // although one byte was encoded.
    const size_t count = (length * bits + 7) / 8;
    PtrArray<unsigned char> out(count);
    unsigned char *dst = out.Get();
    std::memset(dst, 0, count);
    size_t written = 0;
    uint32_t acc = 0;
    unsigned pending = 0;
    for (size_t i = 0; i < length; ++i) {
        // A character outside the alphabet gives n, whose low bits are 0.
        acc = (acc << bits) | (AlphabetIndex(text[i], alphabet, n) & (n - 1));
        pending += bits;
        // One test is enough: at most 7 waiting bits plus 7 new ones make 14, less than two bytes.
        if (pending >= 8) {
            pending -= 8;
            dst[written++] = static_cast<unsigned char>(acc >> pending);
            acc &= (1u << pending) - 1;
        }
    }
    if (pending > 0)
        dst[written] = static_cast<unsigned char>(acc << (8 - pending));
    return {out, static_cast<unsigned int>(count)};
}

std::string EncodeBase32(const void *bytes, size_t count) {
    return EncodeAlphabet(bytes, count, 32, kBase32Alphabet);
}

std::pair<PtrArray<unsigned char>, unsigned int> DecodeBase32(const char *text) {
    return DecodeAlphabet(text, 32, kBase32Alphabet);
}
