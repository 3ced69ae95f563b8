// ODBCTable: the table implementation for an OdbcDb. One table known by
// name; each operation is one statement on the database's shared
// connection. Every failure is recorded in the table's kept error and a
// copy of it is raised.
//
// Names never reach SQL as given: a table or column that must exist is
// looked up in the catalogue (ignoring case) and written in its catalogue
// spelling, every name is quoted, and values travel as bound parameters.
#pragma once

#include <sql.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "db/db_table.h"

class OdbcDb;
class CSTMT;
class ExceptOdbcDb;
struct ODBCTableX;

class ODBCTable : public DbTable {
public:
    explicit ODBCTable(OdbcDb *db);
    ODBCTable(OdbcDb *db, const char *tableName);
    ~ODBCTable() override;

    bool Exists() override;
    int16_t LastErrorCode() override;
    void SetEmptyAsNull(bool on) override;
    bool EmptyAsNull() const;

    void Create(const FieldList &fields) override;
    void CreateAs(const char *tableName, const FieldList &fields) override;
    void Drop() override;
    void AddField(Field &field) override;
    void DropField(const char *column) override;
    FieldList &GetFields() override { return LoadColumns(); }
    const std::string &GetName() override;
    void Insert(FieldValueList &row) override;
    void InsertText(const char *text) override;
    void Delete(const char *condition, const FieldValueList *parameters = nullptr) override;
    void Update(FieldValueList &row, const char *condition, const FieldValueList *parameters = nullptr) override;
    void CreateIndex(const char *index, bool unique, const char *columns) override;
    void DropIndex(const char *index) override;
    int32_t RowCount() override;
    void InsertFieldStrs(std::deque<FieldStrValue> &pairs) override;
    void UpdateFieldStrs(std::deque<FieldStrValue> &pairs, const char *condition,
                         const FieldValueList *parameters = nullptr) override;

    // Reads the table's columns from the catalogue, every call. The row
    // changes check their names against the list last read.
    FieldList &LoadColumns();
    // The columns last read, read now when they never were.
    FieldList &KnownColumns();
    void SetName(const char *name);
    // The database object the table works through from now on: another
    // object of the same data source (they share one connection).
    void SetDatabase(OdbcDb *db);
    const ExceptOdbcDb &LastError() const;
    // The text of the last statement the table ran or tried (for traces and tests).
    const std::string &LastSql() const;
    // Whether a statement is allocated right now; between operations one
    // may stay prepared for the next change of the same text, never open.
    bool HoldsStatement() const;

    // The row changes without retries.
    void InsertRow(FieldValueList &row);
    void InsertStrings(std::deque<FieldStrValue> &pairs);
    void DeleteWhere(const char *condition, const FieldValueList *parameters);
    void UpdateRow(FieldValueList &row, const char *condition, const FieldValueList *parameters);
    void UpdateStrings(std::deque<FieldStrValue> &pairs, const char *condition, const FieldValueList *parameters);

    // For each record (name/value pairs for the table's columns): whether
    // the table holds a row equal to it in every value the record gives.
    // NULL pairs, which an insert leaves to the column's default, are not
    // compared, except for a record without the record-key column, which
    // stands for the whole row: there the columns it leaves out are NULL. The values are bound as an insert binds them, so the
    // server's own conversion decides what is equal. Records that give the
    // record-key column are asked together, others one by one.
    std::vector<bool> HoldsRows(const std::vector<const std::deque<FieldStrValue> *> &records);

    bool IsNullValue(const FieldValueBase &v) const;
    bool IsNullPair(const FieldStrValue &p, const Field *column) const;

private:
    std::unique_ptr<ODBCTableX> x_;
};
