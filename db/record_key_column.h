// The record-key column: the one column name under which every application
// table holds its record key. Posting, dump and reload, the record-key
// blocks and the triggers all use it; names compare ignoring case.
#pragma once

inline constexpr char RecordKeyColumn[] = "RK";
