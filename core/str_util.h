// Small text helpers over zero-terminated texts and std::string.
//
// Case-insensitive means ASCII letters only: text is bytes, and UTF-8 or any
// other byte >= 0x80 compares as itself whatever the locale.
#pragma once

#include <string>

// The first place in text where pattern matches ignoring ASCII case, or
// null. An empty pattern matches at the start of a non-empty text; an empty
// text gives null.
const char *FindNoCase(const char *text, const char *pattern);
char *FindNoCase(char *text, const char *pattern);

// Every occurrence of search replaced, left to right, without overlap and
// without searching the replacements again. An empty search text changes
// nothing.
std::string ReplaceAll(const std::string &text, const std::string &search,
                       const std::string &replacement);

// The first character of text not in set.
const char *TrimLeftChars(const char *text, const char *set);
char *TrimLeftChars(char *text, const char *set);
// Cuts text in place behind its last character not in set; returns text.
char *TrimRightChars(char *text, const char *set);
// TrimRightChars of TrimLeftChars: a pointer into text, cut in place.
char *TrimChars(char *text, const char *set);

// The same trims on a string, in place (a string's buffer must never be
// cut through c_str()). Each returns its argument.
std::string &TrimLeftChars(std::string &text, const char *set);
std::string &TrimRightChars(std::string &text, const char *set);
std::string &TrimChars(std::string &text, const char *set);

// The text before the first c (the whole text when c does not occur) and
// the text after it (empty when c does not occur).
std::string TextBefore(const char *text, char c);
std::string TextAfter(const char *text, char c);

// True when the text's first character is the terminator.
bool IsEmptyString(const std::string &s);

// One process-wide empty string, for functions that must return a string
// reference and have nothing to return.
const std::string &EmptyString();
