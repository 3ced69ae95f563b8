// Base64 with the RFC 4648 alphabet and '=' padding, no line breaks.
#pragma once

#include <cstddef>
#include <string>

// The character of a 6-bit value; xmsg for a value of 64 or more.
char Base64Char(unsigned value);

// Writes 4 * ceil(count / 3) characters to out, without a terminator.
void EncodeBase64Block(char *out, const void *bytes, size_t count);
std::string EncodeBase64(const void *bytes, size_t count);
// EncodeBase64 of the text's bytes, terminator excluded.
std::string EncodeBase64CString(const char *text);

// A capacity that always holds the decoding of length characters.
inline size_t DecodeBase64Capacity(size_t length) { return length / 4 * 3 + 3; }

// Decodes length characters of text into out, writing at most capacity
// bytes and only whole bytes. CR, LF, TAB and blank are skipped; a '=' ends
// the current group (lenient: several padded groups may follow each other).
// Returns the number of bytes, or -1 for a character outside the alphabet,
// for text that ends inside a group, or when the bytes do not fit capacity;
// out then holds what was decoded before.
ptrdiff_t DecodeBase64(unsigned char *out, size_t capacity, const char *text, size_t length);
