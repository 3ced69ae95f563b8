// The dump file: one url-encoded record per table row, no file header.
//
//   Database=<data source>&Table=<table>&          header line
//   <column>=<escaped value>&                       one line per non-null column
//   ESC LF                                          record end
//
// each line ended by LF. Values are the lossless dump texts of the columns;
// character values escape '&', '%', '+', bytes below 0x20 and 0x7F as %XX
// and a blank as '+', binary values escape every byte. A NULL column
// writes no line, so it reads back absent; an empty text writes "col=&".
//
// The reader also reads dumps of the older form, in which values were the
// display texts (digit groups in exact numerics, "col=&" for NULL) and
// only '&', '%', '+' and the blank were escaped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "db/field_value.h"

inline constexpr char kDumpLineEnd = '\n';
inline constexpr char kDumpRecordEndByte = '\x1b';
inline constexpr char kDumpRecordEnd[] = "\x1b\n";
// A record text longer than this is skipped to its end and counted failed.
inline constexpr size_t kMaxDumpRecordBytes = size_t(64) << 20;

// Appends one whole record (header, column lines, record end) for a row of
// table in data source dsn. Raises xmsg for a column name that would not
// read back as itself.
void AppendDumpRecord(std::string &out, std::string_view dsn, std::string_view table,
                      const FieldValueList &row);

// Reads the records of a dump one by one from a byte stream.
class DumpRecordReader {
public:
    enum class Result {
        Record,     // Text() holds one record text
        TooLong,    // a record over the limit was skipped to its end
        ZeroByte,   // a record held a zero byte (it would end the text early)
        Truncated,  // the last record was cut off inside a value
        ReadError,  // the stream failed; the record in hand is dropped, never posted in part
        End,        // nothing further
    };

    explicit DumpRecordReader(std::FILE *stream, size_t maxRecordBytes = kMaxDumpRecordBytes);

    Result Next();
    // The record text, zero-terminated (valid until the next call).
    const char *Text() const noexcept { return buffer_.c_str(); }
    size_t Length() const noexcept { return buffer_.size(); }
    uint64_t BytesRead() const noexcept { return bytesRead_; }
    // The number of the record Next last read, counting from 1.
    uint64_t RecordNumber() const noexcept { return recordNumber_; }
    // The buffer keeps its capacity between records.
    size_t Capacity() const noexcept { return buffer_.capacity(); }

private:
    Result AtEndOfFile(bool zeroByte);

    std::FILE *stream_;
    size_t maxRecordBytes_;
    std::string buffer_;
    uint64_t bytesRead_ = 0;
    uint64_t recordNumber_ = 0;
    bool ended_ = false;
};

// The progress figures of a reload, in 64 bits so files over 4 GiB, and
// 50 MB of 100 MB, show right.
struct ReloadProgress {
    uint64_t fileSize = 0;
    uint64_t bytesRead = 0;
    uint64_t posted = 0;
    uint64_t failed = 0;
    uint64_t elapsedMs = 0;

    // Whole seconds, at least 1.
    uint64_t ElapsedSeconds() const noexcept;
    // 0 to 100; 0 for an empty or unreadable file.
    unsigned Percent() const noexcept;
    uint64_t RemainingSeconds() const noexcept;
    uint64_t PostedPerSecond() const noexcept { return posted / ElapsedSeconds(); }
};

// The older dumps wrote exact numerics with ',' between digit groups; a
// value of that form loses its commas. Other texts are left alone.
bool UngroupDigits(std::string &value);
// Whether the reload, which reads dumps of the older form too, would take
// a pair without a class holding text for another value in a column of
// SQL type t: an empty one for NULL where no empty value exists (numbers
// and dates), digit groups for the number in a column of numbers.
bool OlderFormChanges(std::string_view text, int32_t t);
