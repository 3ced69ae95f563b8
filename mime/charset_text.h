// Text of mail header fields in a named charset, turned into UTF-8 through
// the C library's iconv.
#pragma once

#include <string>
#include <string_view>

// Appends bytes, read in charset, to out as UTF-8. UTF-8 and US-ASCII
// bytes, and the bytes of a charset the C library does not know, are
// appended as they stand (false for an unknown charset); a byte the
// charset cannot read is kept as it stands too, so nothing is lost. An
// RFC 2231 language suffix ("utf-8*en") is ignored.
bool AppendAsUtf8(std::string_view charset, std::string_view bytes, std::string &out);
