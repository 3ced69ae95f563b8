#include "script_lib/db_objects.h"

#include <cmath>

#include "db/rrid.h"
#include "platform/xmsg.h"
#include "script/builtin.h"
#include "script/url_arg_list.h"
#include "script_lib/field_map.h"
#include "script_lib/list.h"

namespace {

constexpr const char *kNoRowText = "the query has no current row";
constexpr const char *kNotSupportedText = "scripts cannot change the schema through this object";
// The limits in this text repeat the check in QueryMoveTo; change both together.
constexpr const char *kRowNumberText = "the row number must lie between 0 and 2147483646";

// The cast is to a reference, so a database that is not an OdbcDb raises std::bad_cast instead of
// giving a null pointer.
OdbcDb &AsOdbc(VelmorDb &db) { return dynamic_cast<OdbcDb &>(db); }

// The static_cast checks nothing. A function that uses Self<T> may therefore stand only in the
// method table of T or of a class derived from T.
template <class T>
const T &Self(const Datum &self) {
    return static_cast<const T &>(self);
}

// One handler for every schema-changing name in the tables below. It looks at no argument, so its
// own error comes whatever the script passed.
void NotSupported(Datum &, const Datum &, ExprFnArgList &) { VTHROW(xmsg(kNotSupportedText)); }

// Expects a map fresh from new: the Ptr made here becomes its first holder.
Datum FieldMapOver(URLArgList *map) { return MakeDatum<DatumFieldMap>(Ptr<URLArgList>(map)); }

// ---------------------------------------------------------------- database

void DbDoSql(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &sql = ArgAsString(args, 0);
    AsOdbc(*Self<DatumDb>(self).Database()).DoSql(sql);
    result = MakeNull();
}

void DbNewIdText(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(RRID::NewIdText(*Self<DatumDb>(self).Database()));
}

void DbGetInfo(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // Each call builds a new DbInfo from the database's name, apart from those that earlier calls
    // returned.
    result = MakeDatum<DatumDbInfo>(Self<DatumDb>(self).Database()->GetName());
}

void DbGetName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(Self<DatumDb>(self).Database()->GetName());
}

void DbQuery_(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &sql = ArgAsString(args, 0);
    // The query is opened by name through DbCache, not on the database pointer held here.
    result = MakeDatum<DatumQuery>(Self<DatumDb>(self).Database()->GetName(), sql);
}

void DbBeginTransaction(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const Ptr<VelmorDb> &db = Self<DatumDb>(self).Database();
    // Called only for its throw: a database that is not an OdbcDb is refused before a Trx is made
    // on it.
    AsOdbc(*db);
    result = MakeDatum<DatumTransaction>(db, Ptr<Trx>(new Trx(*db)));
}

// Entries stand in name order, as in the other method tables here; keep that order when adding
// one.
constexpr MethodEntry kDbMethods[] = {
    {"BeginTransaction", DbBeginTransaction},
    {"DoSql", DbDoSql},
    {"GetInfo", DbGetInfo},
    {"GetName", DbGetName},
    {"NewIdText", DbNewIdText},
    {"Query", DbQuery_},
};

// ---------------------------------------------------------------- query

void QueryAtEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // This is the test RequireRow makes, so while AtEnd is false, RowList and RowMap do not raise
    // the no-row error.
    result = MakeBool(!Self<DatumQuery>(self).RecordSet().HasRow());
}

void QueryNext(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    Self<DatumQuery>(self).RecordSet().Next();
    // Handing the query back lets a script chain calls, such as Next followed by RowMap, on the
    // same record set.
    result = self;
}

void QueryRowList(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumQuery &q = Self<DatumQuery>(self);
    // Must come before GetRow, so that a script past the last row gets a clear error.
    q.RequireRow();
    result = MakeDatum<DatumList>(RowToList(q.RecordSet().GetRow()));
}

void QueryRowMap(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumQuery &q = Self<DatumQuery>(self);
    q.RequireRow();
    result = MakeDatum<DatumFieldMap>(RowToFieldMap(q.RecordSet().GetRow()));
}

void QueryColumnList(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    FieldList fields;
    // Columns are asked of the record set, not of a row, so no current row is required here or in
    // QueryColumnMap.
    Self<DatumQuery>(self).RecordSet().GetColumns(fields);
    result = MakeDatum<DatumList>(ColumnsToList(fields));
}

void QueryColumnMap(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    FieldList fields;
    Self<DatumQuery>(self).RecordSet().GetColumns(fields);
    result = FieldMapOver(new DatumMap(fields));
}

void QueryMoveTo(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const double n = ArgAsNumber(args, 0);
    // Checked as a double: NaN or 1e20 must never reach the conversion.
    if (!(n >= 0 && n < 2147483647.0))
        VTHROW(xmsg(kRowNumberText));
    // Scripts count rows from 0 and the record set is given one more: 2.9 is cut to 2 and passed
    // as 3. The largest row, 2147483646, becomes 2147483647, the top of int32_t, which is why the
    // check stops there. A value such as -0.5 is refused before it could be cut to 0.
    Self<DatumQuery>(self).RecordSet().MoveTo(static_cast<int32_t>(std::trunc(n)) + 1);
    result = MakeNull();
}

constexpr MethodEntry kQueryMethods[] = {
    {"AtEnd", QueryAtEnd},         {"ColumnList", QueryColumnList}, {"ColumnMap", QueryColumnMap},
    {"MoveTo", QueryMoveTo},       {"Next", QueryNext},             {"RowList", QueryRowList},
    {"RowMap", QueryRowMap},
};

// ---------------------------------------------------------------- transaction

void TrxCommit(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    Self<DatumTransaction>(self).Transaction().Commit();
    result = MakeNull();
}

// There is no rollback entry: a script abandons a transaction by letting go of the object and its
// copies.
constexpr MethodEntry kTransactionMethods[] = {
    {"Commit", TrxCommit},
};

// ---------------------------------------------------------------- schema

void InfoGetName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(Self<DatumDbInfo>(self).Info().name);
}

void InfoReload(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // Reads into the DbInfo that copies of this object share, so they see the new schema as well.
    Self<DatumDbInfo>(self).Info().ReadFromDataSource();
    result = MakeNull();
}

void InfoGetTables(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // The deque of pointers is copied, so the loop holds its own share of each entry.
    const std::deque<Ptr<TableBaseInfo>> tables = Self<DatumDbInfo>(self).Info().tables;
    Ptr<URLArgList> map(new URLArgList());
    // Entries that are not TableInfo, such as views, are left out. TableGetIndexes relies on this,
    // since it casts its entry to TableInfo.
    for (const Ptr<TableBaseInfo> &entry : tables)
        if (dynamic_cast<const TableInfo *>(entry.Get()))
            map->Set(entry->name, MakeDatum<DatumDbTableInfo>(entry));
    result = MakeDatum<DatumFieldMap>(map);
}

constexpr MethodEntry kDbInfoMethods[] = {
    {"CreateTable", NotSupported}, {"DropTable", NotSupported}, {"GetName", InfoGetName},
    {"GetTables", InfoGetTables},  {"Reload", InfoReload},      {"WriteSchema", NotSupported},
};

void TableColumnList(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeDatum<DatumList>(ColumnsToList(Self<DatumDbTableBaseInfo>(self).Entry().fields));
}

void TableColumnMap(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = FieldMapOver(new DatumMap(Self<DatumDbTableBaseInfo>(self).Entry().fields));
}

void TableGetName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(Self<DatumDbTableBaseInfo>(self).Entry().name);
}

// These also serve DatumDbTableInfo, whose CallMethod falls back to this table.
constexpr MethodEntry kTableBaseMethods[] = {
    {"AddColumn", NotSupported},
    {"ColumnList", TableColumnList},
    {"ColumnMap", TableColumnMap},
    {"GetName", TableGetName},
};

void TableGetIndexes(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const auto &table = Self<DatumDbTableInfo>(self);
    // Throws std::bad_cast if the entry is not a TableInfo; InfoGetTables wraps no others.
    const auto &info = dynamic_cast<const TableInfo &>(table.Entry());
    Ptr<URLArgList> map(new URLArgList());
    // Each index object gets an iterator, not a copy, together with a share of the table entry
    // that owns the deque. Adding or removing indexes in that deque would invalidate the iterators
    // already given out.
    for (auto it = info.indexes.begin(); it != info.indexes.end(); ++it)
        map->Set(it->name, MakeDatum<DatumDbIndexInfo>(table.SharedEntry(), it));
    result = MakeDatum<DatumFieldMap>(map);
}

constexpr MethodEntry kTableMethods[] = {
    {"CreateIndex", NotSupported},
    {"DropIndex", NotSupported},
    {"GetIndexes", TableGetIndexes},
};

void IndexGetColumns(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const auto &index = Self<DatumDbIndexInfo>(self);
    Ptr<DatumListBase> body(new DatumListBase());
    // The column iterators point into a deque inside the index, which itself lies inside the table
    // entry. Passing index.Table() on keeps that whole chain alive even after the index object is
    // gone. The list keeps the order of the columns.
    const auto &columns = index.Index().columns;
    for (auto it = columns.begin(); it != columns.end(); ++it)
        body->items.push_back(MakeDatum<DatumDbIndexFieldInfo>(index.Table(), it));
    result = MakeDatum<DatumList>(body);
}

void IndexIsUnique(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // The stored flag has the opposite sense: 0 gives true, any other value false.
    result = MakeBool(Self<DatumDbIndexInfo>(self).Index().nonUnique == 0);
}

void IndexGetName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(Self<DatumDbIndexInfo>(self).Index().name);
}

constexpr MethodEntry kIndexMethods[] = {
    {"AddColumn", NotSupported},
    {"GetColumns", IndexGetColumns},
    {"GetName", IndexGetName},
    {"IsUnique", IndexIsUnique},
};

void ColumnIsAscending(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(Self<DatumDbIndexFieldInfo>(self).Column().ascending);
}

void ColumnGetName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(Self<DatumDbIndexFieldInfo>(self).Column().name);
}

constexpr MethodEntry kIndexFieldMethods[] = {
    {"GetName", ColumnGetName},
    {"IsAscending", ColumnIsAscending},
};

}  // namespace

DatumDb::DatumDb(const std::string &name) : db_(DbCache::GetDatabase(name)) {}

DatumQuery::DatumQuery(const std::string &database, const std::string &sql)
    : query_(DbCache::Query(database, sql)) {}

// Guards GetRow in QueryRowList and QueryRowMap; call it before any new use of the current row.
void DatumQuery::RequireRow() const {
    if (!RecordSet().HasRow())
        VTHROW(xmsg(kNoRowText));
}

// The database is checked to be an OdbcDb before the Trx is made. Since db_ is declared ahead of
// trx_, members are destroyed with trx_ first, while its database is still held.
DatumTransaction::DatumTransaction(const std::string &database) : db_(DbCache::GetDatabase(database)) {
    AsOdbc(*db_);
    trx_ = Ptr<Trx>(new Trx(*db_));
}

DatumDbInfo::DatumDbInfo(const std::string &dataSource) {
    RefuseZeroByte(dataSource, "the data-source name");
    info_ = Ptr<DbInfo>(new DbInfo(dataSource.c_str()));
}

#define VELMOR_DISPATCH(Class, Table, Base)                                          \
    Datum Class::CallMethod(const std::string &name, ExprFnArgList &args) const {   \
        Datum result;                                                                \
        if (CallFromTable(Table, name, args, result))                                \
            return result;                                                           \
        return Base::CallMethod(name, args);                                         \
    }

VELMOR_DISPATCH(DatumDb, kDbMethods, DatumMethod)
VELMOR_DISPATCH(DatumQuery, kQueryMethods, DatumMethod)
VELMOR_DISPATCH(DatumTransaction, kTransactionMethods, DatumMethod)
VELMOR_DISPATCH(DatumDbInfo, kDbInfoMethods, DatumMethod)
VELMOR_DISPATCH(DatumDbTableBaseInfo, kTableBaseMethods, DatumMethod)
VELMOR_DISPATCH(DatumDbTableInfo, kTableMethods, DatumDbTableBaseInfo)
VELMOR_DISPATCH(DatumDbIndexInfo, kIndexMethods, DatumMethod)
VELMOR_DISPATCH(DatumDbIndexFieldInfo, kIndexFieldMethods, DatumMethod)
#undef VELMOR_DISPATCH

std::span<const MethodEntry> DbMethodTable() { return kDbMethods; }
// The spans point at constexpr arrays with static storage, so they stay valid for the whole run
// and need no owner.
std::span<const MethodEntry> QueryMethodTable() { return kQueryMethods; }
std::span<const MethodEntry> TransactionMethodTable() { return kTransactionMethods; }
std::span<const MethodEntry> DbInfoMethodTable() { return kDbInfoMethods; }
std::span<const MethodEntry> DbTableBaseInfoMethodTable() { return kTableBaseMethods; }
std::span<const MethodEntry> DbTableInfoMethodTable() { return kTableMethods; }
std::span<const MethodEntry> DbIndexInfoMethodTable() { return kIndexMethods; }
std::span<const MethodEntry> DbIndexFieldInfoMethodTable() { return kIndexFieldMethods; }
