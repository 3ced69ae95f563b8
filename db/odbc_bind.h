// Parameter binding for row changes and conditions: one binder per
// statement execution; it numbers the parameters from 1 and keeps their
// length indicators alive until the statement has run.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "db/deferred_inserts.h"
#include "db/field_str_value.h"
#include "db/field_value.h"

class CSTMT;

class ParamBinder {
public:
    // A binder that keeps its bindings serves one prepared statement over
    // many executions (see Rewind); the others bind once and go.
    explicit ParamBinder(bool keepsBindings = false) : keeps_(keepsBindings) {}
    ParamBinder(const ParamBinder &) = delete;
    ParamBinder &operator=(const ParamBinder &) = delete;

    // A typed value of a row: binary values go at execution time, character
    // values whole (refused when they hold a zero byte, or on SQLite when
    // longer than a declared CHAR or VARCHAR width; a server checks widths
    // itself), exact numerics as text of their own type.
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

    // While set, values are copied into `row` instead of being bound with
    // the driver, to be sent later with other rows (see DeferredInserts).
    void CaptureInto(DeferredInserts::Row *row) noexcept { capture_ = row; }

    // Numbers from 1 again for another execution of the same prepared
    // statement. A parameter bound again to the buffer and shape it had
    // then gets only its new length, written to the indicator the driver
    // still holds; the driver call is left out.
    void Rewind() noexcept { next_ = 1; }
    // The statement's bindings were reset or the statement is new: every
    // parameter is bound with the driver again.
    void Forget() noexcept {
        next_ = 1;
        kept_.clear();
    }

private:
    SQLRETURN Bind(CSTMT &st, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                   SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN length);
    SQLRETURN BindText(CSTMT &st, SQLSMALLINT sqlType, const char *text, size_t length);
    SQLRETURN BindEmptyBinary(CSTMT &st, SQLSMALLINT sqlType);

    // What one parameter was bound to with the driver.
    struct Binding {
        SQLSMALLINT cType, sqlType;
        SQLULEN columnSize;
        SQLSMALLINT scale;
        SQLPOINTER buffer;
        SQLLEN bufferSize;
        bool operator==(const Binding &) const = default;
    };
    SQLLEN &Indicator(size_t index);

    bool keeps_;
    DeferredInserts::Row *capture_ = nullptr;
    // The statement's ParamsEpoch() the kept bindings belong to.
    unsigned epoch_ = 0;
    SQLUSMALLINT next_ = 1;
    // Indicators the driver reads at execution; their addresses must hold
    // until then. A row's usual few live in place, further ones in the deque.
    std::array<SQLLEN, 32> lengths_{};
    std::deque<SQLLEN> moreLengths_;
    // The bindings in the driver, by parameter number - 1 (none where it
    // is not known).
    std::vector<std::optional<Binding>> kept_;
    // A keeping binder's copies of the short values it binds, by parameter
    // number - 1; a deque, so a new one never moves the others.
    std::deque<std::string> copies_;
    // Numbers converted from a pair's text, alive until the statement ran.
    std::deque<SQLBIGINT> integers_;
    std::deque<SQLDOUBLE> doubles_;
};

// Precision and scale of a decimal text ("-12.50" has 4 and 2).
void DecimalShape(const char *text, size_t length, SQLULEN &precision, SQLSMALLINT &scale);
