// Rows of one prepared insert held back on their connection and sent to
// the server as arrays of parameter sets. psqlODBC sends such an array in
// one round trip, where each row executed alone costs one: a bulk load
// into PostgreSQL is bound by that round trip, not by the server's work.
//
// The rows are copies: the caller's values may go as soon as a row is
// held back. A connection holds back rows only where a failure of any of
// them aborts the transaction (see CDBC::DefersInserts), so rows sent late
// can never let a transaction commit without them.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDBC;
class CSTMT;
class ExceptOdbcDb;

class DeferredInserts {
public:
    // One parameter of a row: the binding it would get alone, and where
    // its bytes lie in the row's bytes.
    struct Value {
        SQLSMALLINT cType, sqlType;
        SQLULEN columnSize;
        SQLSMALLINT scale;
        SQLLEN length;
        size_t offset;
    };
    struct Row {
        std::vector<Value> values;
        std::string bytes;
        // False once a value cannot be held back (sent at execution, or
        // too long to copy): the row must be executed alone.
        bool fits = true;
        void Clear() {
            values.clear();
            bytes.clear();
            fits = true;
        }
        // Copies one bound value; false when it cannot be held back.
        bool Add(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale, const void *buffer,
                 SQLLEN length);
    };

    // Bounds of what is held back at once, so memory stays small and a
    // failure costs few rows' replay.
    static constexpr size_t kMaxRows = 250;
    static constexpr size_t kMaxBytes = size_t(1) << 20;
    static constexpr SQLLEN kMaxValueBytes = 4096;

    // `sql` is the text `statement` is prepared with.
    DeferredInserts(CSTMT &statement, std::string sql) : statement_(&statement), sql_(std::move(sql)) {}
    DeferredInserts(const DeferredInserts &) = delete;
    DeferredInserts &operator=(const DeferredInserts &) = delete;

    CSTMT &Statement() const noexcept { return *statement_; }
    size_t Rows() const noexcept { return rows_.size(); }
    bool Full() const noexcept { return rows_.size() >= kMaxRows || bytes_ >= kMaxBytes; }
    void Add(Row row);

    // Executes every row, in order, in as few arrays as their bindings
    // allow (a run of rows whose parameters agree in C type, SQL type and
    // scale goes as one). False when a row failed or the driver did not
    // report each row done, with `failure` saying why. Either way the
    // statement keeps its prepared text and has no parameter bound.
    bool Send(ExceptOdbcDb &failure);

private:
    bool SendRun(const std::vector<Row> &rows, size_t begin, size_t end, ExceptOdbcDb &failure);
    static bool SameBindings(const Row &a, const Row &b) noexcept;

    CSTMT *statement_;
    std::string sql_;
    std::vector<Row> rows_;
    size_t bytes_ = 0;
};

// Failures of held-back rows so far. Work during which this moved failed
// for rows sent late, perhaps of work before it, not for its own alone.
uint64_t HeldBackRowFailures() noexcept;
void NoteHeldBackRowFailure() noexcept;

// Sends the rows `connection` holds back; raises their failure (an
// ExceptOdbcDb), after which its transaction cannot commit.
void SendHeldBackRows(CDBC &connection);

// While one lives, no connection holds rows back: trigger work, which may
// commit elsewhere, must meet a failure of the rows before it at once.
class DeferralPause {
public:
    DeferralPause() noexcept { ++depth_; }
    ~DeferralPause() { --depth_; }
    DeferralPause(const DeferralPause &) = delete;
    DeferralPause &operator=(const DeferralPause &) = delete;
    static bool Active() noexcept { return depth_ > 0; }

private:
    static inline thread_local int depth_ = 0;
};
