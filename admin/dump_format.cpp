#include "admin/dump_format.h"

#include "db/field_str_value.h"
#include "db/sql_types.h"
#include "posting/post_record.h"

void AppendDumpRecord(std::string &out, std::string_view dsn, std::string_view table,
                      const FieldValueList &row) {
    // The header values are escaped like any value: a table name holding a
    // blank or '&' would otherwise read back as another name.
    AppendFieldStrValue(out, kDatabaseNameField, dsn);
    AppendFieldStrValue(out, kTableNameField, table);
    out += kDumpLineEnd;
    for (const Ptr<FieldValueBase> &value : row) {
        if (!value || value->IsNull())
            continue;
        const Field &field = value->GetField();
        const FieldStrEscape mode =
            IsBinarySqlType(field.SqlType()) ? FieldStrEscape::AllBytes : FieldStrEscape::Text;
        AppendFieldStrValue(out, field.Name(), FieldValueDumpText(*value), mode);
        out += kDumpLineEnd;
    }
    out += kDumpRecordEnd;
    out += kDumpLineEnd;
}

DumpRecordReader::DumpRecordReader(std::FILE *stream, size_t maxRecordBytes)
    : stream_(stream), maxRecordBytes_(maxRecordBytes) {}

DumpRecordReader::Result DumpRecordReader::Next() {
    buffer_.clear();
    if (ended_ || !stream_)
        return Result::End;
    bool tooLong = false;
    bool zeroByte = false;
    for (;;) {
        // Only this reader reads the stream: no lock taken for each byte.
        const int c = getc_unlocked(stream_);
        if (c == EOF) {
            ended_ = true;
            if (std::ferror(stream_)) {
                buffer_.clear();
                return Result::ReadError;
            }
            if (tooLong) {
                ++recordNumber_;
                buffer_.clear();
                return Result::TooLong;
            }
            return AtEndOfFile(zeroByte);
        }
        ++bytesRead_;
        if (c == kDumpRecordEndByte) {
            ++recordNumber_;
            if (tooLong) {
                buffer_.clear();
                return Result::TooLong;
            }
            return zeroByte ? Result::ZeroByte : Result::Record;
        }
        if (tooLong)
            continue;
        if (c == 0)
            zeroByte = true;
        if (buffer_.size() >= maxRecordBytes_) {
            // Skip to the end of this record; what follows is read again.
            tooLong = true;
            buffer_.clear();
            buffer_.shrink_to_fit();
            continue;
        }
        buffer_.push_back(char(c));
    }
}

// The bytes after the last record end: filler only (the rest of the
// dump's record end) is no record. A record the writer did not end is
// taken when it holds at least two '=' or '&' and ends after a whole pair;
// one that stops inside a pair was cut off and is never posted in part.
DumpRecordReader::Result DumpRecordReader::AtEndOfFile(bool zeroByte) {
    if (buffer_.empty())
        return Result::End;
    size_t marks = 0;
    for (char c : buffer_)
        marks += (c == '=' || c == '&');
    if (marks < 2)
        return Result::End;
    ++recordNumber_;
    if (zeroByte)
        return Result::ZeroByte;
    const size_t last = buffer_.find_last_not_of(kFieldStrFiller);
    if (last == std::string::npos || buffer_[last] != '&')
        return Result::Truncated;
    return Result::Record;
}

uint64_t ReloadProgress::ElapsedSeconds() const noexcept {
    const uint64_t s = elapsedMs / 1000;
    return s < 1 ? 1 : s;
}

unsigned ReloadProgress::Percent() const noexcept {
    if (fileSize == 0)
        return 0;
    const uint64_t read = bytesRead < fileSize ? bytesRead : fileSize;
    // read * 100 would overflow only past 184 PB; divide first beyond that.
    if (read > UINT64_MAX / 100)
        return unsigned(read / (fileSize / 100 + 1));
    return unsigned(read * 100 / fileSize);
}

uint64_t ReloadProgress::RemainingSeconds() const noexcept {
    const uint64_t elapsed = ElapsedSeconds();
    uint64_t speed = bytesRead / elapsed;
    if (speed < 1)
        speed = 1;
    const uint64_t total = fileSize / speed;
    return total > elapsed ? total - elapsed : 0;
}

namespace {
// [-]d{1,3}(,ddd)+[.d*]
bool HasDigitGroups(std::string_view value) {
    size_t i = 0;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        ++i;
    size_t lead = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        ++i;
        ++lead;
    }
    if (lead < 1 || lead > 3 || i >= value.size() || value[i] != ',')
        return false;
    while (i < value.size() && value[i] == ',') {
        for (int k = 1; k <= 3; ++k)
            if (i + k >= value.size() || value[i + k] < '0' || value[i + k] > '9')
                return false;
        i += 4;
    }
    if (i < value.size()) {
        if (value[i] != '.')
            return false;
        for (size_t k = i + 1; k < value.size(); ++k)
            if (value[k] < '0' || value[k] > '9')
                return false;
    }
    return true;
}

bool IsNumberSqlType(int32_t t) {
    return IsNumericSqlType(t) || t == sqltype::Integer || t == sqltype::SmallInt || t == sqltype::BigInt ||
           t == sqltype::TinyInt || t == sqltype::Float || t == sqltype::Real || t == sqltype::Double;
}
}  // namespace

bool UngroupDigits(std::string &value) {
    if (!HasDigitGroups(value))
        return false;
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != ',')
            out.push_back(c);
    value = std::move(out);
    return true;
}

bool OlderFormChanges(std::string_view text, int32_t t) {
    // An empty binary value is a value of its own.
    if (IsCharSqlType(t) || IsBinarySqlType(t))
        return false;
    return text.empty() || (IsNumberSqlType(t) && HasDigitGroups(text));
}
