// The words of schema files. The reader is DbInfo::ReadSchema; the format
// is written up for users in docs/schema-files.md.
#pragma once

namespace schema_words {
inline constexpr char kHeader[] = "schema";
inline constexpr char kTable[] = "table";
inline constexpr char kView[] = "view";
inline constexpr char kRecord[] = "record";
inline constexpr char kField[] = "field";
inline constexpr char kIndex[] = "index";
inline constexpr char kUnique[] = "unique";
inline constexpr char kAscending[] = "asc";
inline constexpr char kDescending[] = "desc";
inline constexpr char kSelect[] = "select";
inline constexpr char kRecordEnd[] = "end";
// Both name the record-key column type: 15 characters.
inline constexpr char kRecordKeyType[] = "recordkey";
inline constexpr char kRecordKeyTypeShort[] = "rrid";
// Blank, TAB, line ends and the comma separate tokens.
inline constexpr char kSeparators[] = " \t\r\n\f\v,";
}  // namespace schema_words
