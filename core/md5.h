// The MD5 message digest of RFC 1321 over a context record.
//
// A context is fed in pieces of any size; Md5Final pads it once and leaves
// the digest in the state, after which the context refuses more input.
// Scripts use the digest as a checksum, not to protect a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Md5Context {
    uint32_t state[4];     // A, B, C, D; the digest after finalisation
    uint32_t count[2];     // bits fed so far, low word first, modulo 2^64
    unsigned char buffer[64];
    bool finalised;
};

void Md5Init(Md5Context &context);
// Feeds bytes; xmsg once the context is finalised.
void Md5Update(Md5Context &context, const void *bytes, size_t count);
// Pads and finalises (once; a second call does nothing).
Md5Context &Md5Final(Md5Context &context);
// The 16 digest bytes, each word's least significant byte first.
void Md5Digest(const Md5Context &context, unsigned char out[16]);
// Finalises and gives the digest as 32 lower-case hexadecimal digits.
std::string Md5HexDigest(Md5Context &context);
// The four rounds over one 64-byte block.
void Md5Transform(uint32_t state[4], const unsigned char block[64]);

// The hexadecimal digest of one text's bytes.
std::string Md5Hex(std::string_view bytes);
