// Parameter binding for row changes and conditions: one binder per
// statement execution; it numbers the parameters from 1 and keeps their
// length indicators alive until the statement has run.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <deque>

#include "db/field_str_value.h"
#include "db/field_value.h"

class CSTMT;

class ParamBinder {
public:
    ParamBinder() = default;
    ParamBinder(const ParamBinder &) = delete;
    ParamBinder &operator=(const ParamBinder &) = delete;

    // A typed value of a row: binary values go at execution time, character
    // values with their length up to the first zero byte (cut to a declared
    // CHAR or VARCHAR length), exact numerics as text of their own type.
    SQLRETURN BindValue(CSTMT &st, const FieldValueBase &v);
    // A value standing for a '?' of a caller's condition: the same rules.
    SQLRETURN BindCondition(CSTMT &st, const FieldValueBase &v) { return BindValue(st, v); }
    // A name/value pair for a column: text converted by the driver to the
    // column's type; raw bytes for binary columns.
    SQLRETURN BindPair(CSTMT &st, const FieldStrValue &p, const Field &column);
    // Answers the driver's need-data requests after an execution that
    // returned rc; gives the final code.
    SQLRETURN SendDataAtExecution(CSTMT &st, SQLRETURN rc);

    SQLUSMALLINT Count() const noexcept { return SQLUSMALLINT(next_ - 1); }

private:
    SQLRETURN Bind(CSTMT &st, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                   SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN length);
    SQLRETURN BindText(CSTMT &st, SQLSMALLINT sqlType, const char *text, size_t length);
    SQLRETURN BindEmptyBinary(CSTMT &st, SQLSMALLINT sqlType);

    SQLUSMALLINT next_ = 1;
    // Indicators the driver reads at execution; their addresses must hold
    // until then. A row's usual few live in place, further ones in the deque.
    std::array<SQLLEN, 32> lengths_{};
    size_t used_ = 0;
    std::deque<SQLLEN> moreLengths_;
};

// Precision and scale of a decimal text ("-12.50" has 4 and 2).
void DecimalShape(const char *text, size_t length, SQLULEN &precision, SQLSMALLINT &scale);
