// ODBCIterator: the record-set implementation for an OdbcDb. One query on
// its own statement as a scrollable read-only cursor of the driver's own
// (never the driver manager's cursor library, which mis-positions relative
// and absolute moves); it stands on the first row after execution and reads
// each row once per move, variable-length values in full.
#pragma once

#include <sql.h>

#include <memory>

#include "db/db_table.h"

class OdbcDb;
class ExceptOdbcDb;
struct ODBCIteratorX;

class ODBCIterator : public RecSet {
public:
    // Executes the query at once; an error leaves the constructor.
    ODBCIterator(OdbcDb *db, const char *query, const FieldValueList *parameters = nullptr,
                 RecSetCursor cursor = RecSetCursor::Scrollable);
    // A statement with its cursor options and no query.
    explicit ODBCIterator(OdbcDb *db);
    ~ODBCIterator() override;

    int16_t ReturnCode() override;
    bool HasRow() override;
    void Execute(const char *query, const FieldValueList *parameters = nullptr) override;
    void Close() override;
    void ReadNumbersAsStored(bool on) override;
    void GetColumns(FieldList &out) override;
    FieldValueList &GetRow() override;
    RecSet &Next() override;
    RecSet &Prior() override;
    RecSet &First() override;
    RecSet &Last() override;
    RecSet &Skip(int32_t rows) override;
    RecSet &MoveTo(int32_t row) override;

    const ExceptOdbcDb &LastError() const;
    // The text last sent to the driver.
    const std::string &LastSql() const;

private:
    void HandleExecuteError(const char *query, const FieldValueList *parameters);

    std::unique_ptr<ODBCIteratorX> x_;
};
