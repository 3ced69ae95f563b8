// Script objects over databases: a database by name, the rows of one query,
// a transaction, and the schema read from the catalogue (tables, views,
// indexes and index columns). Each holds a counted pointer to the engine
// object it stands for, so copies act on the same database, cursor or
// transaction.
#pragma once

#include <deque>
#include <span>
#include <string>

#include "core/datum_method.h"
#include "core/ptr.h"
#include "db/db_cache.h"
#include "db/db_info.h"
#include "db/vdb_mgr.h"

class DatumDb : public DatumMethod {
public:
    // The cache's shared database object of the name.
    explicit DatumDb(const std::string &name);
    explicit DatumDb(const Ptr<VelmorDb> &db) : db_(db) {}
    const Ptr<VelmorDb> &Database() const noexcept { return db_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDb(db_); }
    static const char *StaticTypeName() noexcept { return "database"; }

private:
    Ptr<VelmorDb> db_;
};

class DatumQuery : public DatumMethod {
public:
    // Opens the record set through the cache and runs the SQL.
    DatumQuery(const std::string &database, const std::string &sql);
    explicit DatumQuery(const Ptr<DbQuery<RecSet>> &query) : query_(query) {}
    RecSet &RecordSet() const noexcept { return query_->RecordSet(); }
    // The no-current-row error when the record set stands on no row.
    void RequireRow() const;

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumQuery(query_); }
    static const char *StaticTypeName() noexcept { return "query"; }

private:
    Ptr<DbQuery<RecSet>> query_;
};

// Dropped uncommitted, the transaction rolls back with every other one open
// on its connection.
class DatumTransaction : public DatumMethod {
public:
    explicit DatumTransaction(const std::string &database);

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumTransaction(db_, trx_); }
    static const char *StaticTypeName() noexcept { return "transaction"; }

    // The transaction refers to its database: the share held beside it
    // keeps that database alive as long as the transaction.
    DatumTransaction(const Ptr<VelmorDb> &db, const Ptr<Trx> &trx) : db_(db), trx_(trx) {}
    Trx &Transaction() const noexcept { return *trx_; }

private:
    Ptr<VelmorDb> db_;
    Ptr<Trx> trx_;
};

class DatumDbInfo : public DatumMethod {
public:
    explicit DatumDbInfo(const std::string &dataSource);
    explicit DatumDbInfo(const Ptr<DbInfo> &info) : info_(info) {}
    DbInfo &Info() const noexcept { return *info_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDbInfo(info_); }
    static const char *StaticTypeName() noexcept { return "dbinfo"; }

private:
    Ptr<DbInfo> info_;
};

class DatumDbTableBaseInfo : public DatumMethod {
public:
    explicit DatumDbTableBaseInfo(const Ptr<TableBaseInfo> &entry) : entry_(entry) {}
    TableBaseInfo &Entry() const noexcept { return *entry_; }
    const Ptr<TableBaseInfo> &SharedEntry() const noexcept { return entry_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDbTableBaseInfo(entry_); }
    static const char *StaticTypeName() noexcept { return "dbtablebaseinfo"; }

private:
    Ptr<TableBaseInfo> entry_;
};

class DatumDbTableInfo : public DatumDbTableBaseInfo {
public:
    explicit DatumDbTableInfo(const Ptr<TableBaseInfo> &entry) : DatumDbTableBaseInfo(entry) {}

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDbTableInfo(SharedEntry()); }
    static const char *StaticTypeName() noexcept { return "dbtableinfo"; }
};

class DatumDbIndexInfo : public DatumMethod {
public:
    using Position = std::deque<IndexInfo>::const_iterator;
    DatumDbIndexInfo(const Ptr<TableBaseInfo> &table, Position index) : table_(table), index_(index) {}
    const IndexInfo &Index() const noexcept { return *index_; }
    const Ptr<TableBaseInfo> &Table() const noexcept { return table_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDbIndexInfo(table_, index_); }
    static const char *StaticTypeName() noexcept { return "dbindexinfo"; }

private:
    Ptr<TableBaseInfo> table_;
    Position index_;
};

class DatumDbIndexFieldInfo : public DatumMethod {
public:
    using Position = std::deque<IndexColInfo>::const_iterator;
    DatumDbIndexFieldInfo(const Ptr<TableBaseInfo> &table, Position column) : table_(table), column_(column) {}
    const IndexColInfo &Column() const noexcept { return *column_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumDbIndexFieldInfo(table_, column_); }
    static const char *StaticTypeName() noexcept { return "dbindexfieldinfo"; }

private:
    Ptr<TableBaseInfo> table_;
    Position column_;
};

std::span<const MethodEntry> DbMethodTable();
std::span<const MethodEntry> QueryMethodTable();
std::span<const MethodEntry> TransactionMethodTable();
std::span<const MethodEntry> DbInfoMethodTable();
std::span<const MethodEntry> DbTableBaseInfoMethodTable();
std::span<const MethodEntry> DbTableInfoMethodTable();
std::span<const MethodEntry> DbIndexInfoMethodTable();
std::span<const MethodEntry> DbIndexFieldInfoMethodTable();
