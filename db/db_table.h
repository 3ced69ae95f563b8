// Table and record-set handles. Code that works with a table or a query
// opens a DbTable or a RecSet for a database and calls their operations; the
// handle owns an implementation chosen by the kind of the database (an
// ODBCTable or ODBCIterator for an OdbcDb) and forwards every operation to it.
//
// A handle without an implementation (a database of another kind) raises
// ExceptDb on every operation instead of crashing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "db/field.h"
#include "db/field_str_value.h"
#include "db/field_value.h"

class VelmorDb;

// How a record set moves. Scrollable takes all six moves; ForwardOnly takes
// Next only and lets a driver stream the result instead of holding it whole
// (the SQLite driver does so on a connection with StepAPI=1): for reading
// whole tables.
enum class RecSetCursor { Scrollable, ForwardOnly };

class DbTable {
public:
    // No implementation: the base part of an implementation object.
    DbTable();
    explicit DbTable(VelmorDb &db);
    DbTable(VelmorDb &db, const char *tableName);
    DbTable(const DbTable &) = delete;
    DbTable &operator=(const DbTable &) = delete;
    virtual ~DbTable();

    virtual bool Exists();
    virtual int16_t LastErrorCode();
    // Whether an empty value is written as SQL NULL (on at construction).
    virtual void SetEmptyAsNull(bool on);

    virtual void Create(const FieldList &fields);
    virtual void CreateAs(const char *tableName, const FieldList &fields);
    virtual void Drop();
    virtual void AddField(Field &field);
    virtual void DropField(const char *column);
    // The table's columns as the catalogue lists them.
    virtual FieldList &GetFields();
    virtual const std::string &GetName();
    virtual void Insert(FieldValueList &row);
    // Inserts a url-encoded record text.
    virtual void InsertText(const char *text);
    // The condition is SQL written by the caller; its '?' markers take the
    // values of parameters, in order.
    virtual void Delete(const char *condition, const FieldValueList *parameters = nullptr);
    virtual void Update(FieldValueList &row, const char *condition, const FieldValueList *parameters = nullptr);
    // columns: a comma-separated list of column names, each optionally
    // followed by ASC or DESC.
    virtual void CreateIndex(const char *index, bool unique, const char *columns);
    virtual void DropIndex(const char *index);
    virtual int32_t RowCount();
    virtual void InsertFieldStrs(std::deque<FieldStrValue> &pairs);
    virtual void UpdateFieldStrs(std::deque<FieldStrValue> &pairs, const char *condition,
                                 const FieldValueList *parameters = nullptr);

private:
    DbTable &Impl() const;

    std::unique_ptr<DbTable> impl_;
};

class RecSet {
public:
    RecSet();
    // A record set with a statement and no query yet.
    explicit RecSet(VelmorDb &db);
    // Executes the query at once and stands on its first row; what the
    // execution raises leaves the constructor. The '?' markers of the query
    // take the values of parameters, in order.
    RecSet(VelmorDb &db, const char *query, const FieldValueList *parameters = nullptr,
           RecSetCursor cursor = RecSetCursor::Scrollable);
    RecSet(const RecSet &) = delete;
    RecSet &operator=(const RecSet &) = delete;
    virtual ~RecSet();

    // The ODBC return code of the last execution, move or read.
    virtual int16_t ReturnCode();
    // True while a current row is available.
    virtual bool HasRow();
    virtual void Execute(const char *query, const FieldValueList *parameters = nullptr);
    virtual void Close();
    // From the next row read on: where the engine keeps a value of a
    // number column that is no number (SQLite stores such a text as
    // given), the value is that text, not the number the driver would make
    // of it ("2 OR 1=1" is not 2). Off at construction.
    virtual void ReadNumbersAsStored(bool on);
    virtual void GetColumns(FieldList &out);
    virtual FieldValueList &GetRow();
    FieldValueList &CurrentRow() { return GetRow(); }
    // Moves; each returns the record set that moved.
    virtual RecSet &Next();
    virtual RecSet &Prior();
    virtual RecSet &First();
    virtual RecSet &Last();
    virtual RecSet &Skip(int32_t rows);
    // Absolute move, 1-based.
    virtual RecSet &MoveTo(int32_t row);

private:
    RecSet &Impl() const;

    std::unique_ptr<RecSet> impl_;
};
