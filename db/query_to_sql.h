// QueryToSql: the rewriting every record-set query text goes through before
// it is executed. Line breaks between words fold away; after WHERE a
// comparison of a column with the empty text ('') also takes the NULL value
// (and "<> ''" excludes it); an apostrophe inside a word (O'Brien) is
// doubled. Text inside quoted literals is left as written.
#pragma once

#include <string>
#include <string_view>

std::string QueryToSql(std::string_view query);

enum class OperandForm { Equal, NotEqual };
// "( x = '' OR x IS NULL )" or "( x <> '' AND x IS NOT NULL )"; an operand
// holding the marker CAST is no text column and gets only the NULL test.
std::string BuildOperandCondition(std::string_view operand, OperandForm form);
bool HasConditionMarker(std::string_view operand);
// Whole-token comparison, ignoring ASCII case.
bool TokenEquals(std::string_view a, std::string_view b);
// A separator run without TAB, CR and LF; an inner run left empty becomes
// one blank so the words it parted stay apart.
std::string NormalizeSeparator(std::string_view run, bool first);
