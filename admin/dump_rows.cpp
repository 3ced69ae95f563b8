#include "admin/dump_rows.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "admin/dump_format.h"
#include "db/dialect.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/field_value.h"
#include "db/odbc_handles.h"
#include "db/sql_types.h"
#include "db/sqlite_file.h"
#include "db/sqlite_statement.h"
#include "platform/xmsg.h"
#include "posting/post_record.h"

namespace {

constexpr SQLSMALLINT kNameBuffer = 255;

struct ClassSuffix {
    DumpValueClass valueClass;
    std::string_view suffix;
};
constexpr ClassSuffix kClassSuffixes[] = {
    {DumpValueClass::Integer, "::int"},
    {DumpValueClass::Real, "::real"},
    {DumpValueClass::Text, "::text"},
    {DumpValueClass::Blob, "::blob"},
};
constexpr std::string_view kClassMark = "::";

std::string_view SuffixOf(DumpValueClass c) {
    for (const ClassSuffix &s : kClassSuffixes)
        if (s.valueClass == c)
            return s.suffix;
    return {};
}

// The first byte of each value of the SQLite select tells its class.
enum SqliteTag : char {
    kTagInteger = 'i',
    kTagText = 't',
    kTagTextWithZero = 'z',
    kTagBlob = 'b',
    kTagReal = 'r',  // mantissa ' ' exponent q: the value is mantissa * 2^-q
    kTagMicros = 'd',  // an integer d: the value is d / 10^6
    kTagPlusZero = 'p',
    kTagMinusZero = 'n',
    kTagPlusInfinity = 'I',
    kTagMinusInfinity = 'J',
};

constexpr double kMicrosPerUnit = 1e6;
constexpr const char *kTextWithZeroByte = "the text holds a zero byte, which a character value cannot carry";
constexpr const char *kOutOfMemory = "the SQLite library ran out of memory reading the value";
constexpr int64_t kMaxExactMicros = int64_t(1) << 53;

// The class most values of a column of a declared type are stored in.
enum class UsualClass { None, Text, Integer, Micros };

// The exact form of one column's value, tagged with its storage class. A
// double becomes the integer m and the power q with value = m * 2^-q:
// q = 53 - floor(log2|x|) makes m an integer below 2^55 even when log2 is
// one off; 2^q is a double down to |x| = 1e-290, and below it two half
// powers keep every product within the range, subnormal values included.
// SQLite's own digits of a double are not exact (its 17 digits of the
// largest double read back as another).
//
// Most doubles are short decimals (amounts, measures): d = round(x * 10^6)
// is tried first and taken when d / 10^6 gives x back. Both are exact
// doubles below 2^53 and IEEE division rounds correctly, so the reader's
// own d / 10^6 is the same double, and no log2 is needed.
std::string SqliteTaggedValue(const std::string &q) {
    const std::string power = "(53 - CAST(floor(log2(abs(" + q + "))) AS INTEGER))";
    const std::string micros = "CAST(round(" + q + " * 1e6) AS INTEGER)";
    return "CASE typeof(" + q + ")"
           " WHEN 'integer' THEN 'i' || " + q +
           " WHEN 'text' THEN CASE WHEN instr(" + q + ", char(0)) > 0 THEN 'z' ELSE 't' || " + q + " END"
           " WHEN 'blob' THEN 'b' || hex(" + q + ")"
           " WHEN 'real' THEN CASE"
           " WHEN " + q + " = 0 THEN CASE WHEN atan2(" + q + ", -1) < 0 THEN 'n' ELSE 'p' END"
           " WHEN " + q + " = 9e999 THEN 'I' WHEN " + q + " = -9e999 THEN 'J'"
           " WHEN abs(" + q + ") < 9e9 AND " + micros + " / 1e6 = " + q + " THEN 'd' || " + micros +
           " WHEN abs(" + q + ") >= 1e-290 THEN 'r' || CAST(" + q + " * pow(2, " + power + ") AS INTEGER) || ' ' || " +
           power +
           " ELSE 'r' || CAST(" + q + " * pow(2, " + power + " / 2) * pow(2, " + power + " - " + power +
           " / 2) AS INTEGER) || ' ' || " + power + " END"
           " END";
}

// Building the tagged text costs SQLite a copy of every value, and the
// class test a string compare for each class tried: most values are of
// their column's usual class and come untagged instead, as the driver's
// own text of the value. A tagged value then begins with kTaggedMark,
// which no untagged value does: an untagged text never begins with it
// (nor is empty), and numbers begin with a digit or a sign.
constexpr char kTaggedMark = '\x01';

std::string SqliteExactValue(const std::string &q, UsualClass usual) {
    const std::string tagged = SqliteTaggedValue(q);
    switch (usual) {
    case UsualClass::Text:
        return "CASE WHEN typeof(" + q + ") = 'text' AND unicode(" + q + ") > 1 AND instr(" + q +
               ", char(0)) = 0 THEN " + q + " ELSE char(1) || " + tagged + " END";
    case UsualClass::Integer:
        return "CASE WHEN typeof(" + q + ") = 'integer' THEN " + q + " ELSE char(1) || " + tagged + " END";
    case UsualClass::Micros: {
        // Zero is left to the tagged form, which keeps its sign.
        const std::string micros = "CAST(round(" + q + " * 1e6) AS INTEGER)";
        return "CASE WHEN typeof(" + q + ") = 'real' AND " + q + " <> 0 AND abs(" + q + ") < 9e9 AND " + micros +
               " / 1e6 = " + q + " THEN " + micros + " ELSE char(1) || " + tagged + " END";
    }
    case UsualClass::None: break;
    }
    return tagged;
}

UsualClass UsualClassOf(int32_t sqlType) {
    switch (sqlType) {
    case sqltype::TinyInt:
    case sqltype::SmallInt:
    case sqltype::Integer:
    case sqltype::BigInt:
    case sqltype::Bit: return UsualClass::Integer;
    case sqltype::Numeric:
    case sqltype::Decimal:
    case sqltype::Float:
    case sqltype::Real:
    case sqltype::Double: return UsualClass::Micros;
    case sqltype::Date:
    case sqltype::Time:
    case sqltype::Timestamp: return UsualClass::Text;
    default: return IsCharSqlType(sqlType) ? UsualClass::Text : UsualClass::None;
    }
}

// The class the reload gives a value of a column of this type when the
// pair carries none: SQLite's affinity turns a bound text into the number
// it spells in a numeric column, and keeps it a text elsewhere.
bool ReloadKeepsClass(DumpValueClass c, int32_t sqlType) {
    switch (c) {
    case DumpValueClass::Text: return !IsBinarySqlType(sqlType);
    case DumpValueClass::Blob: return IsBinarySqlType(sqlType);
    case DumpValueClass::Integer: return !IsBinarySqlType(sqlType) && !IsCharSqlType(sqlType);
    // Digits bound as text pass through SQLite's own decimal reader, which
    // is not exact for every double: a real is always bound as a double.
    default: return false;
    }
}

bool FromHex(std::string_view hex, std::string &out) {
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned char byte = 0;
        if (!DecodeHexPair(hex[i], hex[i + 1], byte))
            return false;
        out.push_back(char(byte));
    }
    return true;
}

bool IsDateTimeSqlType(int32_t t) { return t == sqltype::Date || t == sqltype::Time || t == sqltype::Timestamp; }

template <class T>
bool ParseWhole(std::string_view text, T &out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "m q" of the select: m * 2^-q, exactly.
bool ReadScaledDouble(std::string_view text, double &out) {
    const size_t blank = text.find(' ');
    int64_t mantissa = 0;
    int power = 0;
    if (blank == std::string_view::npos || !ParseWhole(text.substr(0, blank), mantissa) ||
        !ParseWhole(text.substr(blank + 1), power))
        return false;
    constexpr int64_t kLimit = int64_t(1) << 56;
    if (mantissa <= -kLimit || mantissa >= kLimit)
        return false;
    out = std::ldexp(double(mantissa), -power);
    return std::isfinite(out) && double(int64_t(std::ldexp(out, power))) == double(mantissa);
}

// The plain digits of the double nearest d / 10^6, which is the double the
// select saw: the decimal d / 10^6 itself with its trailing zeros dropped.
// Up to 15 digits no shorter decimal names the same double, so the text
// is the shortest exact one; longer ones go the general way.
void AppendMicrosText(std::string &out, int64_t micros) {
    constexpr int kFractionDigits = 6;
    constexpr uint64_t kMaxShortest = 999'999'999'999'999;  // 15 digits
    const uint64_t magnitude = micros < 0 ? uint64_t(0) - uint64_t(micros) : uint64_t(micros);
    if (magnitude > kMaxShortest) {
        out += ExactDoubleText(double(micros) / kMicrosPerUnit);
        return;
    }
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
    const int n = int(end - digits);
    int last = n;  // one past the last digit written
    while (last > 0 && last > n - kFractionDigits && digits[last - 1] == '0')
        --last;
    if (micros < 0)
        out.push_back('-');
    const int whole = n - kFractionDigits;
    if (whole <= 0) {
        out += "0.";
        out.append(size_t(-whole), '0');
        out.append(digits, size_t(last));
        return;
    }
    out.append(digits, size_t(whole));
    if (last > whole) {
        out.push_back('.');
        out.append(digits + whole, size_t(last - whole));
    }
}

// SQLite's round(x) of the select: half away from zero by adding a half
// and cutting, left alone beyond 2^52 (no fraction there).
double SqliteRound(double r) {
    constexpr double kNoFraction = 4503599627370496.0;
    if (r < -kNoFraction || r > kNoFraction)
        return r;
    return double(int64_t(r + (r < 0 ? -0.5 : 0.5)));
}

// The dump text of a double read in its binary form: what the select's
// forms give for it (signed zero, infinities, millionths, else the
// shortest exact digits).
void AppendRealText(std::string &out, double x) {
    if (x == 0) {
        out += std::signbit(x) ? "-0" : "0";
        return;
    }
    constexpr double kMaxMicrosValue = 9e9;
    if (std::fabs(x) < kMaxMicrosValue) {
        const int64_t micros = int64_t(SqliteRound(x * kMicrosPerUnit));
        if (double(micros) / kMicrosPerUnit == x) {
            AppendMicrosText(out, micros);
            return;
        }
    }
    out += ExactDoubleText(x);
}

}  // namespace

DumpValueClass TakeDumpValueClass(std::string &name) {
    const size_t mark = name.rfind(kClassMark);
    if (mark == std::string::npos)
        return DumpValueClass::None;
    const std::string_view suffix = std::string_view(name).substr(mark);
    for (const ClassSuffix &s : kClassSuffixes) {
        if (suffix == s.suffix) {
            name.erase(mark);
            return s.valueClass;
        }
    }
    return DumpValueClass::None;
}

void ApplyDumpValueClass(FieldStrValue &pair, DumpValueClass valueClass) {
    const std::string_view value = pair.IsNull() ? std::string_view() : pair.Value();
    switch (valueClass) {
    case DumpValueClass::None: return;
    case DumpValueClass::Text: pair.SetBindType(sqltype::LongVarChar); return;
    case DumpValueClass::Blob: pair.SetBindType(sqltype::LongVarBinary); return;
    case DumpValueClass::Integer: {
        int64_t n = 0;
        if (!ParseWhole(value, n))
            VTHROW(xmsg("field " + pair.NameRef() + ": \"" + std::string(value) + "\" is no 64-bit integer"));
        pair.SetBindType(sqltype::BigInt);
        return;
    }
    case DumpValueClass::Real: {
        double x = 0;
        if (!ReadExactDouble(value, x))
            VTHROW(xmsg("field " + pair.NameRef() + ": \"" + std::string(value) + "\" is no number"));
        pair.SetBindType(sqltype::Double);
        return;
    }
    }
}

DumpTableReader::DumpTableReader(CDBC &connection, std::string table, SqliteFile *file)
    : connection_(connection), table_(std::move(table)),
      sqlite_(connection.GetDialect().Kind() == DialectKind::Sqlite), file_(sqlite_ ? file : nullptr) {
    const std::string all = "SELECT * FROM " + QuoteSqlName(table_);
    auto open = [&] {
        statement_ = CSTMT::Create(connection_);
        // Forward only and read only: a driver that streams (SQLite with
        // StepAPI=1, PostgreSQL with UseDeclareFetch=1) holds one row or
        // one batch at a time.
        statement_->SetOption(SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
        statement_->SetOption(SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
    };
    open();
    SQLRETURN rc = SQL_SUCCESS;
    if (file_) {
        // The columns and the types the driver gives them, as on the
        // driver's own way, so each column's values are classed alike.
        rc = statement_->Prepare(all.c_str());
        if (OdbcSucceeded(rc)) {
            Describe(*statement_);
            statement_.reset();
            std::string why;
            fileRows_ = SqliteStatement::Prepare(*file_, Select(SelectForm::Plain), why);
            if (!fileRows_)
                VTHROW(ExceptDb(-1, "Cannot read table " + table_ + ": " + why));
        }
    } else if (sqlite_) {
        // The columns and their declared types first, then the select of
        // their exact forms.
        rc = statement_->Prepare(all.c_str());
        if (OdbcSucceeded(rc))
            Describe(*statement_);
        if (OdbcSucceeded(rc)) {
            open();
            rc = statement_->ExecDirect(Select(SelectForm::SqliteExact).c_str());
        }
    } else if (connection.GetDialect().Kind() == DialectKind::Postgres) {
        // psqlODBC makes a date of its own of an infinite time stamp, even
        // as text: dates and times are read as the server's text of them.
        rc = statement_->ExecDirect((all + " LIMIT 0").c_str());
        if (OdbcSucceeded(rc))
            Describe(*statement_);
        if (OdbcSucceeded(rc)) {
            open();
            rc = statement_->ExecDirect(Select(SelectForm::Postgres).c_str());
        }
    } else {
        rc = statement_->ExecDirect(all.c_str());
        if (OdbcSucceeded(rc))
            Describe(*statement_);
    }
    if (!OdbcSucceeded(rc)) {
        ExceptOdbcDb e(rc, &connection_, statement_.get());
        VTHROW(ExceptOdbcDb(rc, "Cannot read table " + table_ + ": " + e.Why()));
    }
}

DumpTableReader::~DumpTableReader() = default;

void DumpTableReader::Describe(CSTMT &st) {
    columns_.clear();
    SQLSMALLINT n = 0;
    SQLRETURN rc = st.NumResultCols(&n);
    for (SQLUSMALLINT c = 1; OdbcSucceeded(rc) && c <= SQLUSMALLINT(std::max<SQLSMALLINT>(n, 0)); ++c) {
        char name[kNameBuffer + 1] = {};
        SQLSMALLINT nameLength = 0;
        SQLLEN type = 0;
        rc = st.ColAttributes(c, SQL_COLUMN_NAME, name, kNameBuffer, &nameLength, nullptr);
        if (OdbcSucceeded(rc) && nameLength >= kNameBuffer)
            Fail(name, "the column name is longer than " + std::to_string(kNameBuffer) + " bytes");
        if (OdbcSucceeded(rc))
            rc = st.ColAttributes(c, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &type);
        int32_t reloadType = MapDriverSqlType(int32_t(type));
        if (OdbcSucceeded(rc) && sqlite_) {
            char typeName[kNameBuffer + 1] = {};
            SQLSMALLINT typeNameLength = 0;
            rc = st.ColAttributes(c, SQL_COLUMN_TYPE_NAME, typeName, kNameBuffer, &typeNameLength, nullptr);
            if (const int32_t declared = SqliteDeclaredSqlType(typeName))
                reloadType = declared;
        }
        if (OdbcSucceeded(rc)) {
            if (std::string_view(name).find(kClassMark) != std::string_view::npos)
                Fail(name, "a column name holding \"::\" would be read back as another column");
            columns_.push_back({name, MapDriverSqlType(int32_t(type)), reloadType, {}});
        }
    }
    if (!OdbcSucceeded(rc)) {
        ExceptOdbcDb e(rc, &connection_, &st);
        VTHROW(ExceptOdbcDb(rc, "Cannot read the columns of table " + table_ + ": " + e.Why()));
    }
}

std::string DumpTableReader::Select(SelectForm form) const {
    std::string select = "SELECT ";
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i)
            select += ", ";
        const std::string name = QuoteSqlName(columns_[i].name);
        switch (form) {
        case SelectForm::SqliteExact: select += SqliteExactValue(name, UsualClassOf(columns_[i].sqlType)); break;
        case SelectForm::Plain: select += name; break;
        case SelectForm::Postgres:
            select += name;
            if (IsDateTimeSqlType(columns_[i].sqlType))
                select += "::text";
            break;
        }
    }
    return select + " FROM " + QuoteSqlName(table_);
}

void DumpTableReader::Fail(const std::string &column, const std::string &why) const {
    std::string where = "table " + table_;
    if (reading_)
        where += ", row " + std::to_string(rows_ + 1);
    if (!column.empty())
        where += ", column " + column;
    VTHROW(ExceptDb(-1, "Cannot dump " + where + ": " + why));
}

bool DumpTableReader::Read(uint16_t c, bool binary, std::string_view &value) {
    const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
    const size_t terminator = binary ? 0 : 1;
    // The buffer only grows: a row of the same shape allocates nothing.
    if (buffer_.size() < 256)
        buffer_.resize(256);
    size_t have = 0;
    for (;;) {
        SQLLEN ind = 0;
        const size_t room = buffer_.size() - have;
        SQLRETURN rc = statement_->GetData(c, cType, buffer_.data() + have, SQLLEN(room), &ind);
        if (rc == SQL_NO_DATA)
            break;
        if (!OdbcSucceeded(rc)) {
            ExceptOdbcDb e(rc, &connection_, statement_.get());
            Fail(columns_[c - 1].name, e.Why());
        }
        if (ind == SQL_NULL_DATA)
            return false;
        const size_t usable = room - terminator;
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind < 0 || size_t(ind) > usable)) {
            // Cut to the buffer: the rest comes with the next call.
            have += usable;
            const size_t more = ind > 0 ? size_t(ind) - usable : buffer_.size();
            buffer_.resize(have + more + terminator);
            continue;
        }
        if (ind < 0)
            Fail(columns_[c - 1].name, "the driver gave no length for the value");
        have += size_t(ind);
        break;
    }
    value = std::string_view(buffer_.data(), have);
    return true;
}

std::string_view DumpTableReader::MicrosText(const Column &column, std::string_view digits) {
    int64_t micros = 0;
    if (!ParseWhole(digits, micros) || micros <= -kMaxExactMicros || micros >= kMaxExactMicros)
        Fail(column.name, "the double \"" + std::string(digits) + "\" came back unreadable");
    decoded_.clear();
    AppendMicrosText(decoded_, micros);
    return decoded_;
}

void DumpTableReader::AppendSqliteValue(std::string &out, Column &column, std::string_view value) {
    DumpValueClass valueClass = DumpValueClass::Text;
    std::string &decoded = decoded_;
    std::string_view text = value;
    const UsualClass usual = UsualClassOf(column.sqlType);
    if (usual != UsualClass::None && !value.empty() && value[0] != kTaggedMark) {
        switch (usual) {
        case UsualClass::Text: break;
        case UsualClass::Integer: valueClass = DumpValueClass::Integer; break;
        case UsualClass::Micros:
            valueClass = DumpValueClass::Real;
            text = MicrosText(column, value);
            break;
        case UsualClass::None: break;
        }
    } else {
        if (usual != UsualClass::None)
            value.remove_prefix(std::min<size_t>(value.size(), 1));
        if (value.empty())
            Fail(column.name, "the driver gave the value without its storage class");
        const std::string_view body = value.substr(1);
        text = body;
        switch (value[0]) {
        case kTagInteger: valueClass = DumpValueClass::Integer; break;
        case kTagText: break;
        case kTagTextWithZero:
            Fail(column.name, kTextWithZeroByte);
        case kTagBlob:
            valueClass = DumpValueClass::Blob;
            if (!FromHex(body, decoded))
                Fail(column.name, "the bytes of the blob came back unreadable");
            text = decoded;
            break;
        case kTagReal: {
            valueClass = DumpValueClass::Real;
            double x = 0;
            if (!ReadScaledDouble(body, x))
                Fail(column.name, "the double \"" + std::string(body) + "\" came back unreadable");
            decoded = ExactDoubleText(x);
            text = decoded;
            break;
        }
        case kTagMicros:
            valueClass = DumpValueClass::Real;
            text = MicrosText(column, body);
            break;
        case kTagPlusZero: valueClass = DumpValueClass::Real; text = "0"; break;
        case kTagMinusZero: valueClass = DumpValueClass::Real; text = "-0"; break;
        case kTagPlusInfinity:
        case kTagMinusInfinity:
            valueClass = DumpValueClass::Real;
            decoded = ExactDoubleText(value[0] == kTagPlusInfinity ? std::numeric_limits<double>::infinity()
                                                                   : -std::numeric_limits<double>::infinity());
            text = decoded;
            break;
        default: Fail(column.name, "the driver gave the value in an unknown form");
        }
    }
    AppendClassedValue(out, column, valueClass, text);
}

bool DumpTableReader::AppendFileValue(std::string &out, Column &column, int c) {
    SqliteStatement &rows = *fileRows_;
    switch (rows.ClassOf(c)) {
    case SqliteStatement::Class::Integer: {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, rows.Integer(c));
        AppendClassedValue(out, column, DumpValueClass::Integer, std::string_view(digits, size_t(end - digits)));
        return true;
    }
    case SqliteStatement::Class::Real:
        decoded_.clear();
        AppendRealText(decoded_, rows.Real(c));
        AppendClassedValue(out, column, DumpValueClass::Real, decoded_);
        return true;
    case SqliteStatement::Class::Text: {
        const std::string_view text = rows.Text(c);
        if (text.empty() && rows.OutOfMemory())
            Fail(column.name, kOutOfMemory);
        if (text.find('\0') != std::string_view::npos)
            Fail(column.name, kTextWithZeroByte);
        AppendClassedValue(out, column, DumpValueClass::Text, text);
        return true;
    }
    case SqliteStatement::Class::Blob: {
        const std::string_view bytes = rows.Blob(c);
        if (bytes.empty() && rows.OutOfMemory())
            Fail(column.name, kOutOfMemory);
        AppendClassedValue(out, column, DumpValueClass::Blob, bytes);
        return true;
    }
    case SqliteStatement::Class::Null: return false;
    }
    Fail(column.name, "the library gave the value in an unknown storage class");
}

void DumpTableReader::AppendClassedValue(std::string &out, Column &column, DumpValueClass valueClass,
                                         std::string_view text) {
    const FieldStrEscape mode = valueClass == DumpValueClass::Blob ? FieldStrEscape::AllBytes : FieldStrEscape::Text;
    // A text without a class is posted as the type the reload gives the
    // column: a column of bytes takes it as bytes, and one of numbers or
    // dates reads it as the older form (an empty one as NULL, digit groups
    // as the number). A text there says that it is one.
    const bool textChanges = valueClass == DumpValueClass::Text &&
                             (IsBinarySqlType(column.reloadType) || OlderFormChanges(text, column.reloadType));
    const bool marked = !ReloadKeepsClass(valueClass, column.sqlType) || textChanges;
    AppendPair(out, column, marked ? valueClass : DumpValueClass::None, text, mode);
}

void DumpTableReader::AppendPair(std::string &out, Column &column, DumpValueClass mark,
                                 std::string_view value, FieldStrEscape mode) {
    // "name=" or "name::class=", checked and built on first use.
    std::string &prefix = column.pairPrefix[size_t(mark)];
    if (prefix.empty()) {
        AppendFieldStrValue(prefix, pairName_.assign(column.name).append(SuffixOf(mark)), {});
        prefix.pop_back();  // the '&' of the empty value
    }
    out += prefix;
    AppendEscapedFieldStrValue(out, value, mode);
    out.push_back('&');
}

bool DumpTableReader::FetchOdbcRow() {
    const SQLRETURN rc = statement_->Fetch();
    if (rc == SQL_NO_DATA)
        return false;
    if (!OdbcSucceeded(rc)) {
        // Not the end of the rows: the connection broke or the driver
        // failed part way, and what was read is no whole table.
        ExceptOdbcDb e(rc, &connection_, statement_.get());
        Fail({}, "reading the row failed: " + e.Why());
    }
    return true;
}

bool DumpTableReader::FetchFileRow() {
    switch (fileRows_->Next()) {
    case SqliteStatement::Step::Row: return true;
    case SqliteStatement::Step::Done: return false;
    case SqliteStatement::Step::Failed: break;
    }
    Fail({}, "reading the row failed: " + file_->ErrorText());
}

bool DumpTableReader::AppendNext(std::string &out, std::string_view dsn) {
    reading_ = true;
    if (!(fileRows_ ? FetchFileRow() : FetchOdbcRow()))
        return false;
    // The header is the same for every row of the table.
    if (header_.empty() || headerDsn_ != dsn) {
        header_.clear();
        AppendFieldStrValue(header_, kDatabaseNameField, dsn);
        AppendFieldStrValue(header_, kTableNameField, table_);
        header_ += kDumpLineEnd;
        headerDsn_.assign(dsn);
    }
    out += header_;
    if (fileRows_) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            try {
                if (!AppendFileValue(out, columns_[i], int(i)))
                    continue;  // NULL: no pair, so it reads back absent
            } catch (const ExceptDb &) {
                throw;
            } catch (const xmsg &e) {
                Fail(columns_[i].name, e.why());
            }
            out += kDumpLineEnd;
        }
        out += kDumpRecordEnd;
        out += kDumpLineEnd;
        ++rows_;
        return true;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
        Column &column = columns_[i];
        const bool binary = !sqlite_ && IsBinarySqlType(column.sqlType);
        std::string_view value;
        if (!Read(uint16_t(i + 1), binary, value))
            continue;  // NULL: no pair, so it reads back absent
        try {
            if (sqlite_)
                AppendSqliteValue(out, column, value);
            else if (IsDateTimeSqlType(column.sqlType))
                AppendPair(out, column, DumpValueClass::Text, value, FieldStrEscape::Text);
            else
                AppendPair(out, column, DumpValueClass::None, value,
                           binary ? FieldStrEscape::AllBytes : FieldStrEscape::Text);
        } catch (const ExceptDb &) {
            throw;
        } catch (const xmsg &e) {
            Fail(column.name, e.why());
        }
        out += kDumpLineEnd;
    }
    out += kDumpRecordEnd;
    out += kDumpLineEnd;
    ++rows_;
    return true;
}
