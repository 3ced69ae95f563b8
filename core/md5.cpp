/*
 * Computes an MD5 digest incrementally over a caller-owned context. Md5Init must come first;
 * Md5Update then cuts the input into 64-byte blocks, runs each through Md5Transform and keeps the
 * remainder in the context's buffer. Md5Final feeds the padding and the message length through the
 * same Md5Update, then closes the context. The digest is then read out of the state words, as
 * bytes or as hexadecimal text.
 */
#include "core/md5.h"

#include <cstring>

#include "platform/xmsg.h"

namespace {

// n must lie in 1 to 31, since a shift by 32 is undefined; the rounds use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Little-endian word i of a block, whatever the machine's byte order.
inline uint32_t Word(const unsigned char *block, int i) {
    const unsigned char *p = block + 4 * i;
    // Widening each byte first keeps the shift by 24 out of signed int. Bytes 01 02 03 04 give
    // 0x04030201.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A bitwise choice: where x has a 1 the result takes y's bit, elsewhere z's. G chooses the same
// way, with z picking x over y.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only a changes. The callers rotate the order of the four variables from step to step instead of
// moving their values.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a = b + RotateLeft(a + Fn(b, c, d) + x + t, s);
}

}  // namespace

// The struct has no initialisers, so this must run before any other call; it also makes a
// finalised context usable again.
void Md5Init(Md5Context &context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.count[0] = context.count[1] = 0;
    std::memset(context.buffer, 0, sizeof context.buffer);
    context.finalised = false;
}

void Md5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Word(block, i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    // Each later round reads all sixteen words in another order: at step k (from 0) word 5k+1
    // here, 3k+5 in the third round and 7k in the fourth, modulo 16.
    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the incoming state, modulo 2^32, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5Update(Md5Context &context, const void *bytes, size_t count) {
    if (context.finalised)
        VTHROW(xmsg("MD5: no more input can be added once the digest has been computed"));
    const auto *in = static_cast<const unsigned char *>(bytes);
    // Bytes waiting in the buffer. The low word is enough, because 2^32 bits is a whole number of
    // blocks: after 100 bytes it holds 800, giving index 36.
    const size_t index = (context.count[0] >> 3) & 63;
    // The bit count modulo 2^64, carried into the high word.
    const uint64_t bits = (uint64_t{context.count[1]} << 32 | context.count[0]) + (uint64_t{count} << 3);
    context.count[0] = static_cast<uint32_t>(bits);
    context.count[1] = static_cast<uint32_t>(bits >> 32);

    size_t done = 0;
    const size_t room = 64 - index;
    // With 60 bytes waiting and 200 arriving, 4 complete the buffer, three blocks are hashed
    // straight from the input, and the last 4 start the buffer again.
    if (count >= room) {
        std::memcpy(context.buffer + index, in, room);
        Md5Transform(context.state, context.buffer);
        for (done = room; done + 64 <= count; done += 64)
            Md5Transform(context.state, in + done);
        if (done < count)
            std::memcpy(context.buffer, in + done, count - done);
    } else if (count > 0) {
        std::memcpy(context.buffer + index, in, count);
    }
}

Md5Context &Md5Final(Md5Context &context) {
    if (context.finalised)
        return context;
    // The length is saved before padding, as Md5Update counts the padding bytes too.
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(context.count[i / 4] >> (8 * (i % 4)));
    static const unsigned char kPadding[64] = {0x80};
    const size_t index = (context.count[0] >> 3) & 63;
    // Padding stops at byte 56 of a block, leaving 8 for the length. Index 55 takes 1 byte; index
    // 56 takes 64, the whole table, and spills into another block.
    Md5Update(context, kPadding, index < 56 ? 56 - index : 120 - index);
    Md5Update(context, length, 8);
    // Set only after both updates, which would otherwise throw.
    context.finalised = true;
    std::memset(context.buffer, 0, sizeof context.buffer);
    return context;
}

// Does not finalise: before Md5Final the state is only an intermediate value.
void Md5Digest(const Md5Context &context, unsigned char out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<unsigned char>(context.state[i / 4] >> (8 * (i % 4)));
}

std::string Md5HexDigest(Md5Context &context) {
    Md5Final(context);
    unsigned char digest[16];
    Md5Digest(context, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High nibble first, so byte 0x3f becomes "3f".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

std::string Md5Hex(std::string_view bytes) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, bytes.data(), bytes.size());
    return Md5HexDigest(context);
}
