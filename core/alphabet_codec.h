// Bit-packing of bytes over an alphabet whose size is a power of two, and
// base-32 on top of it (record keys).
//
// Bits are read and written most significant first. The base-32 alphabet
// stands in ascending byte order, so encoded texts of equally long byte
// strings sort like the bytes they encode.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/ptr.h"

inline constexpr char kBase32Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// Trailing zero bits of n: 5 for 32.
unsigned BitsPerSymbol(unsigned n);

// The position of c among the first n characters of alphabet, or n.
unsigned AlphabetIndex(char c, const char *alphabet, unsigned n);

// ceil(8 * count / bits) symbols; a short last group is filled with zero
// bits, no padding characters. The alphabet must have an even power-of-two
// size below 256 with at most 7 bits per symbol, else xmsg is raised.
std::string EncodeAlphabet(const void *bytes, size_t count, unsigned n, const char *alphabet);

// ceil(bits * length / 8) bytes, zero filled, then the low bits of each
// symbol's value. A character outside the alphabet counts as value 0; any
// text is accepted.
std::pair<PtrArray<unsigned char>, unsigned int> DecodeAlphabet(const char *text, unsigned n,
                                                                const char *alphabet);

std::string EncodeBase32(const void *bytes, size_t count);
std::pair<PtrArray<unsigned char>, unsigned int> DecodeBase32(const char *text);
