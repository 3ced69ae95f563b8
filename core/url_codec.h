// URL form encoding: name=value texts of record fields, argument lists and
// field maps.
//
// Only A-Z, a-z, 0-9 and - . _ ~ pass unchanged; a blank becomes '+', every
// other byte (control bytes and ESC included, which ends a record in dump
// files) becomes %XX with upper-case hex digits.
#pragma once

#include <string>
#include <string_view>

std::string UrlEncode(std::string_view bytes);
std::string UrlEncode(const char *text);

// Decodes [begin, end): '+' gives a blank, '%' with up to two hex digits (of
// either case) gives their byte, or '%' itself when no digit follows or the
// value is 0. Nothing is an error, and nothing behind end is read.
std::string UrlDecode(const char *begin, const char *end);
std::string UrlDecodeCString(const char *text);
std::string UrlDecodeString(const std::string &text);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);
