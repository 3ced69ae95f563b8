#include "db/odbc_bind.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "db/dialect.h"
#include "db/except_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_handles.h"
#include "core/str_printf.h"
#include "trace_net/trace.h"

namespace {
constexpr size_t kLongTextFrom = 255;

size_t TextLength(const void *data, size_t length) {
    return data ? strnlen(static_cast<const char *>(data), length) : 0;
}

// The text of a character value: its bytes up to the terminating zero. A
// zero byte with text after it is part of the value, which no character
// parameter carries (the driver would store the text cut at it, and
// PostgreSQL keeps no zero byte in a text): refused naming the field.
size_t WholeTextLength(const char *bytes, size_t length, bool terminated, const std::string &field) {
    const size_t text = TextLength(bytes, length);
    if (text == length)
        return text;
    // A typed value may end in its terminator and in buffer room after it.
    const bool onlyZerosAfter =
        terminated && std::all_of(bytes + text, bytes + length, [](char c) { return c == 0; });
    if (!onlyZerosAfter)
        RefuseZeroByte(std::string_view(bytes, length), "the value of field '" + field + "'");
    return text;
}

// The characters of a UTF-8 text: every byte but the continuation bytes.
// (A text in a one-byte charset counts a little short, never long.)
size_t CharacterCount(std::string_view text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A text longer than its column's declared width is refused, never stored
// cut: a cut value would be reported posted while the record lost its end
// (and a cut inside a multi-byte character leaves no valid text). The
// width counts characters, as the servers count it.
void RefuseLongerThanDeclared(std::string_view text, const Field &f) {
    const int32_t declared = f.DeclaredLength();
    if (declared <= 0 || text.size() <= size_t(declared))
        return;
    const size_t characters = CharacterCount(text);
    if (characters <= size_t(declared))
        return;
    VTHROW(ExceptDb(-1, StrPrintf("the value of field '%s' has %zu characters, more than the %d its column holds; "
                                  "it is not stored cut, so nothing was done.",
                                  f.Name().c_str(), characters, int(declared))));
}

bool IsDateTimeText(int32_t type) {
    return type == sqltype::Date || type == sqltype::Time || type == sqltype::Timestamp || type == SQL_TYPE_DATE ||
           type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}

SQLSMALLINT TextSqlType(size_t length) { return length < kLongTextFrom ? SQL_VARCHAR : SQL_LONGVARCHAR; }

// The byte width a fixed C type reads from its buffer; 0 for variable ones.
size_t FixedWidth(SQLSMALLINT cType) {
    switch (cType) {
    case SQL_C_UTINYINT: return 1;
    case SQL_C_SHORT: return sizeof(SQLSMALLINT);
    case SQL_C_LONG: return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_DATE: return sizeof(DATE_STRUCT);
    case SQL_C_TIME: return sizeof(TIME_STRUCT);
    case SQL_C_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
    case SQL_C_BIT: return 1;
    default: return 0;
    }
}

// Column size and decimal digits the driver needs for a fixed type: a
// timestamp keeps all nine digits of its fraction.
void FixedShape(int32_t sqlType, SQLULEN &columnSize, SQLSMALLINT &scale) {
    scale = 0;
    switch (sqlType) {
    case sqltype::Date: columnSize = 10; break;
    case sqltype::Time: columnSize = 8; break;
    case sqltype::Timestamp: columnSize = 29; scale = 9; break;
    case sqltype::BigInt: columnSize = 19; break;
    case sqltype::Integer: columnSize = 10; break;
    case sqltype::SmallInt: columnSize = 5; break;
    case sqltype::TinyInt: columnSize = 3; break;
    case sqltype::Bit: columnSize = 1; break;
    case sqltype::Real: columnSize = 7; break;
    default: columnSize = 15; break;
    }
}
}  // namespace

void DecimalShape(const char *text, size_t length, SQLULEN &precision, SQLSMALLINT &scale) {
    precision = 0;
    scale = 0;
    bool afterPoint = false;
    for (size_t i = 0; i < length && text[i]; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            ++precision;
            if (afterPoint)
                ++scale;
        } else if (c == '.') {
            afterPoint = true;
        }
    }
    precision = std::max<SQLULEN>(precision, 1);
}

SQLLEN &ParamBinder::Indicator(size_t index) {
    if (index < lengths_.size())
        return lengths_[index];
    index -= lengths_.size();
    while (moreLengths_.size() <= index)
        moreLengths_.push_back(0);
    return moreLengths_[index];
}

namespace {
// Longer values are bound where they are: binding costs little beside them.
constexpr SQLLEN kCopiedBytes = 4096;
}  // namespace

SQLRETURN ParamBinder::Bind(CSTMT &st, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                            SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN length) {
    const size_t index = next_ - 1;
    ++next_;
    if (capture_) {
        capture_->Add(cType, sqlType, std::max<SQLULEN>(columnSize, 1), scale, buffer, length);
        return SQL_SUCCESS;
    }
    // The driver dropped every binding since they were kept.
    if (keeps_ && st.ParamsEpoch() != epoch_) {
        kept_.clear();
        epoch_ = st.ParamsEpoch();
    }
    SQLLEN &indicator = Indicator(index);
    indicator = length;
    if (keeps_ && (cType == SQL_C_CHAR || cType == SQL_C_BINARY) && bufferSize > 0 &&
        bufferSize <= kCopiedBytes && length >= 0 && length <= bufferSize) {
        // A short value of the caller's: copied into the parameter's own
        // buffer, which stays where it is while the value keeps its length,
        // so the next row of the same shape needs no driver call (the
        // driver reads the buffer at execution).
        while (copies_.size() <= index)
            copies_.emplace_back();
        std::string &copy = copies_[index];
        copy.assign(static_cast<const char *>(buffer), size_t(bufferSize));
        buffer = copy.data();
    }
    const Binding b{cType, sqlType, std::max<SQLULEN>(columnSize, 1), scale, buffer, bufferSize};
    if (!keeps_)
        return st.BindParameter(SQLUSMALLINT(index + 1), SQL_PARAM_INPUT, cType, sqlType, b.columnSize, scale, buffer,
                                bufferSize, &indicator);
    if (index < kept_.size() && kept_[index] == b)
        return SQL_SUCCESS;
    if (kept_.size() <= index)
        kept_.resize(index + 1);
    kept_[index].reset();  // unknown until the driver took the new binding
    SQLRETURN rc = st.BindParameter(SQLUSMALLINT(index + 1), SQL_PARAM_INPUT, cType, sqlType, b.columnSize, scale,
                                    buffer, bufferSize, &indicator);
    if (OdbcSucceeded(rc))
        kept_[index] = b;
    return rc;
}

SQLRETURN ParamBinder::BindEmptyBinary(CSTMT &st, SQLSMALLINT sqlType) {
    // A zero length with a real buffer is an empty value, kept apart from
    // NULL; a null buffer would leave the driver nothing to tell them by.
    static char none = 0;
    return Bind(st, SQL_C_BINARY, sqlType, 1, 0, &none, 0, 0);
}

SQLRETURN ParamBinder::BindText(CSTMT &st, SQLSMALLINT sqlType, const char *text, size_t length) {
    return Bind(st, SQL_C_CHAR, sqlType, length, 0, const_cast<char *>(text), SQLLEN(length), SQLLEN(length));
}

SQLRETURN ParamBinder::BindValue(CSTMT &st, const FieldValueBase &v) {
    const Field &f = v.GetField();
    const int32_t type = f.SqlType();
    const char *bytes = static_cast<const char *>(v.Data());
    if (IsBinarySqlType(type)) {
        if (v.Length() == 0)
            return BindEmptyBinary(st, SQLSMALLINT(type));
        // Sent at execution time in one piece; the value object is the token.
        const FieldValueBase *token = &v;
        return Bind(st, SQL_C_BINARY, SQLSMALLINT(type), v.Length(), 0, const_cast<FieldValueBase *>(token), 0,
                    SQL_LEN_DATA_AT_EXEC(SQLLEN(v.Length())));
    }
    if (IsCharSqlType(type)) {
        size_t length = WholeTextLength(bytes, v.Length(), true, f.Name());
        // A server checks a column's width itself, so the value goes whole
        // and the server's own rule decides; SQLite keeps any length, so the
        // declared width is held here.
        if (st.Connection().GetDialect().Kind() == DialectKind::Sqlite)
            RefuseLongerThanDeclared(std::string_view(bytes, length), f);
        return BindText(st, TextSqlType(length), bytes, length);
    }
    if (IsNumericSqlType(type)) {
        size_t length = WholeTextLength(bytes, v.Length(), true, f.Name());
        SQLULEN precision;
        SQLSMALLINT scale;
        DecimalShape(bytes, length, precision, scale);
        return Bind(st, SQL_C_CHAR, SQLSMALLINT(type), precision, scale, const_cast<char *>(bytes), SQLLEN(length),
                    SQLLEN(length));
    }
    SQLSMALLINT cType = SqlCType(type);
    size_t width = FixedWidth(cType);
    if (type == sqltype::None || width == 0 || v.Length() != width) {
        // Not the bytes of its type (or no known type): the driver converts
        // the text, and never reads past the value.
        size_t length = WholeTextLength(bytes, v.Length(), true, f.Name());
        return BindText(st, type == sqltype::None ? TextSqlType(length) : SQLSMALLINT(type), bytes, length);
    }
    SQLULEN columnSize;
    SQLSMALLINT scale;
    FixedShape(type, columnSize, scale);
    return Bind(st, cType, SQLSMALLINT(type), columnSize, scale, const_cast<char *>(bytes), SQLLEN(width),
                SQLLEN(width));
}

SQLRETURN ParamBinder::BindPair(CSTMT &st, const FieldStrValue &p, const Field &column) {
    // A value that carries its own type keeps it where the driver stores
    // values as given (SQLite, whose column affinity then applies as to any
    // such value). A server gets a number as text of the column's type and
    // converts it exactly, which a double would not be in a NUMERIC; texts
    // and bytes go as they are (psqlODBC would read a text bound as a time
    // stamp into a date of its own first).
    const bool ownType = p.BindType() != 0 && (p.BindType() == sqltype::LongVarBinary || p.BindType() == sqltype::LongVarChar ||
                                               st.Connection().GetDialect().Kind() == DialectKind::Sqlite);
    const int32_t type = ownType ? p.BindType() : column.SqlType();
    const char *bytes = p.Data();
    if (ownType && type == sqltype::BigInt) {
        SQLBIGINT &n = integers_.emplace_back(0);
        auto [end, ec] = std::from_chars(bytes, bytes + p.Length(), n);
        if (ec != std::errc() || end != bytes + p.Length())
            return SQL_ERROR;
        return Bind(st, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &n, sizeof n, sizeof n);
    }
    if (ownType && type == sqltype::Double) {
        SQLDOUBLE &x = doubles_.emplace_back(0);
        if (!ReadExactDouble(p.Value(), x))
            return SQL_ERROR;
        return Bind(st, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &x, sizeof x, sizeof x);
    }
    if (IsBinarySqlType(type) && p.Length() == 0)
        return BindEmptyBinary(st, SQLSMALLINT(type));
    if (IsBinarySqlType(type))
        return Bind(st, SQL_C_BINARY, SQLSMALLINT(type), p.Length(), 0, const_cast<char *>(bytes), SQLLEN(p.Length()),
                    SQLLEN(p.Length()));
    // A pair's value is exactly its bytes: a zero byte anywhere in it is text
    // the driver would drop.
    size_t length = WholeTextLength(bytes, p.Length(), false, column.Name());
    if (IsCharSqlType(type) || type == sqltype::None)
        return BindText(st, TextSqlType(length), bytes, length);
    if (IsNumericSqlType(type)) {
        SQLULEN precision;
        SQLSMALLINT scale;
        DecimalShape(bytes, length, precision, scale);
        return Bind(st, SQL_C_CHAR, SQLSMALLINT(type), precision, scale, const_cast<char *>(bytes), SQLLEN(length),
                    SQLLEN(length));
    }
    // A date or time text goes to a server as written, for its own
    // conversion: bound as a date or time, psqlODBC reads it into a
    // structure of its own first, which drops an era ("BC") and cuts a
    // fraction to six digits.
    if (IsDateTimeText(type) && st.Connection().GetDialect().Kind() != DialectKind::Sqlite)
        return BindText(st, SQL_VARCHAR, bytes, length);
    SQLULEN columnSize;
    SQLSMALLINT scale;
    FixedShape(type, columnSize, scale);
    return Bind(st, SQL_C_CHAR, SQLSMALLINT(type), std::max<SQLULEN>(columnSize, length), scale,
                const_cast<char *>(bytes), SQLLEN(length), SQLLEN(length));
}

SQLRETURN ParamBinder::SendDataAtExecution(CSTMT &st, SQLRETURN rc) {
    while (rc == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        rc = st.ParamData(&token);
        if (rc != SQL_NEED_DATA)
            break;
        const auto *v = static_cast<const FieldValueBase *>(token);
        SQLRETURN put = st.PutData(v->Data(), SQLLEN(v->Length()));
        if (!OdbcSucceeded(put))
            return put;
    }
    return rc;
}
