/*
 * Reads the schema of an ODBC data source into TableInfo objects: tables and views with their
 * columns and indexes. ReadFromDataSource lists the names first, closes that cursor, then loads
 * the columns of each name through ODBCTable and the indexes through ReadIndexes. For SQLite,
 * ReadSqliteDirections then corrects the sort directions. FindTable searches the result.
 */
#include "db/db_info.h"

#include <utility>
#include <vector>

#include "db/dialect.h"
#include "db/odbc_glue.h"
#include "db/odbc_table.h"
#include "trace_net/trace.h"

namespace {
// Room for 127 characters and the closing NUL.
constexpr SQLLEN kNameBuffer = 128;

[[noreturn]] void RaiseCatalogue(CSTMT &st, SQLRETURN rc) { ThrowCopy(ExceptOdbcDb(rc, &st.Connection(), &st)); }

// A catalogue name: NULL is empty; one the buffer cut raises rather than
// naming another object.
std::string CatalogueText(const char *buf, SQLLEN ind, const char *what) {
    if (ind == SQL_NULL_DATA)
        return {};
    // The indicator carries the full length even when the driver cut the text, so 127 passes and
    // 128 raises. Negative values such as SQL_NO_TOTAL give no usable length and raise too.
    if (ind < 0 || ind >= kNameBuffer)
        VTHROW(ExceptDb(-1, std::string("the catalogue gave a ") + what + " longer than " +
                                std::to_string(TableBaseInfo::kMaxName) + " characters"));
    return std::string(buf, size_t(ind));
}

// SQLStatistics returns a row per index column, ordered so that the rows of an index follow one
// another. A change of name therefore starts a new IndexInfo: rows ix_a/x, ix_a/y, ix_b/z give two
// indexes with two columns and one.
void ReadIndexes(OdbcDb &db, const std::string &table, std::deque<IndexInfo> &out) {
    std::unique_ptr<CSTMT> st = NewStatement(db);
    SQLRETURN rc = st->Statistics(nullptr, 0, nullptr, 0, table.c_str(), SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE);
    if (!OdbcSucceeded(rc))
        RaiseCatalogue(*st, rc);
    SQLSMALLINT nonUnique = 0, statType = 0, position = 0;
    char indexName[kNameBuffer], columnName[kNameBuffer], order[2], filter[kNameBuffer];
    SQLLEN nonUniqueInd = 0, indexInd = 0, typeInd = 0, positionInd = 0, columnInd = 0, orderInd = 0, filterInd = 0;
    // The numbers are the result columns ODBC fixes for SQLStatistics: 4 non-unique, 6 index name,
    // 7 type, 8 position, 9 column name, 10 direction, 13 filter. Each Fetch overwrites the bound
    // buffers, so values are copied out before the next one.
    st->BindCol(4, SQL_C_SSHORT, &nonUnique, 0, &nonUniqueInd);
    st->BindCol(6, SQL_C_CHAR, indexName, kNameBuffer, &indexInd);
    st->BindCol(7, SQL_C_SSHORT, &statType, 0, &typeInd);
    st->BindCol(8, SQL_C_SSHORT, &position, 0, &positionInd);
    st->BindCol(9, SQL_C_CHAR, columnName, kNameBuffer, &columnInd);
    st->BindCol(10, SQL_C_CHAR, order, sizeof order, &orderInd);
    st->BindCol(13, SQL_C_CHAR, filter, kNameBuffer, &filterInd);
    bool first = true;
    std::string previous;
    while (true) {
        rc = st->Fetch();
        if (rc == SQL_NO_DATA)
            break;
        if (!OdbcSucceeded(rc))
            RaiseCatalogue(*st, rc);
        // A statistics row describes the table itself and carries no index; kept, it would become
        // an index without a name.
        if (typeInd == SQL_NULL_DATA || statType == SQL_TABLE_STAT)
            continue;
        std::string name = CatalogueText(indexName, indexInd, "index name");
        // The flag covers a first index with an empty name: it would equal the initial previous,
        // and out.back() would then be called on an empty deque.
        if (first || !NameEquals(name, previous)) {
            first = false;
            previous = name;
            IndexInfo index;
            index.nonUnique = nonUniqueInd == SQL_NULL_DATA ? 0 : nonUnique;
            index.name = name;
            index.filter = filterInd == SQL_NULL_DATA ? std::string() : CatalogueText(filter, filterInd, "filter");
            out.push_back(std::move(index));
        }
        IndexColInfo col;
        col.name = CatalogueText(columnName, columnInd, "index column name");
        // 'A' means ascending and 'D' descending; a driver that gives no direction is read as
        // ascending.
        col.ascending = orderInd == SQL_NULL_DATA || order[0] == 'A';
        out.back().columns.push_back(std::move(col));
    }
}
// The SQLite driver reports every index column as ascending; the engine
// itself knows the direction.
void ReadSqliteDirections(OdbcDb &db, std::deque<IndexInfo> &indexes) {
    for (IndexInfo &index : indexes) {
        std::unique_ptr<CSTMT> st = NewStatement(db);
        const std::string sql = "PRAGMA index_xinfo(" + QuoteSqlName(index.name) + ")";
        SQLRETURN rc = st->ExecDirect(sql.c_str());
        if (!OdbcSucceeded(rc))
            RaiseCatalogue(*st, rc);
        while ((rc = st->Fetch()) != SQL_NO_DATA) {
            if (!OdbcSucceeded(rc))
                RaiseCatalogue(*st, rc);
            char name[kNameBuffer] = "";
            SQLLEN nameInd = 0, descInd = 0, keyInd = 0;
            SQLINTEGER desc = 0, key = 0;
            st->GetData(3, SQL_C_CHAR, name, kNameBuffer, &nameInd);
            st->GetData(4, SQL_C_SLONG, &desc, 0, &descInd);
            st->GetData(6, SQL_C_SLONG, &key, 0, &keyInd);
            // Rows with key 0 are columns SQLite appends to the index, such as the rowid. A null
            // name belongs to the rowid or an expression, which has no column name to match.
            if (nameInd == SQL_NULL_DATA || key != 1)
                continue;
            for (IndexColInfo &col : index.columns)
                if (col.name == name)
                    col.ascending = desc == 0;
        }
    }
}
}  // namespace

TableBaseInfo::~TableBaseInfo() = default;

// Works the kind out from the type text on first use and keeps it. A type that is neither table
// nor view stays kUnknown and is compared again on the next call.
int32_t TableBaseInfo::Kind() const {
    if (kind != kUnknown)
        return kind;
    if (NameEquals(type, kTableType))
        kind = kTable;
    else if (NameEquals(type, kViewType))
        kind = kView;
    return kind;
}

DbInfo::DbInfo(const char *dataSource) : name(dataSource ? dataSource : "") { ReadFromDataSource(); }

void DbInfo::ReadFromDataSource() {
    // The old list goes before the connection is opened, so a failure leaves the list empty or
    // holding just the tables read so far.
    tables.clear();
    OdbcDb db(name);
    std::vector<std::pair<std::string, std::string>> rows;
    {
        std::unique_ptr<CSTMT> st = NewStatement(db);
        st->Unbind();
        st->ResetParams();
        // No blanks in the type list: the SQLite driver drops the views from "TABLE, VIEW".
        SQLRETURN rc = st->Tables(nullptr, 0, nullptr, 0, "%", SQL_NTS, "TABLE,VIEW", SQL_NTS);
        if (!OdbcSucceeded(rc))
            RaiseCatalogue(*st, rc);
        char tableName[kNameBuffer], tableType[kNameBuffer];
        SQLLEN nameInd = 0, typeInd = 0;
        st->BindCol(3, SQL_C_CHAR, tableName, kNameBuffer, &nameInd);
        st->BindCol(4, SQL_C_CHAR, tableType, kNameBuffer, &typeInd);
        while (true) {
            rc = st->Fetch();
            if (rc == SQL_NO_DATA)
                break;
            if (!OdbcSucceeded(rc))
                RaiseCatalogue(*st, rc);
            rows.emplace_back(CatalogueText(tableName, nameInd, "table name"),
                              CatalogueText(tableType, typeInd, "table type"));
        }
        st->Close();
    }
    // Columns and indexes are read after the table list is closed, so no
    // two catalogue cursors are open at once.
    for (auto &[tableName, tableType] : rows) {
        Ptr<TableInfo> t(new TableInfo);
        t->name = tableName;
        t->type = tableType;
        ODBCTable columns(&db, tableName.c_str());
        if (t->Kind() == TableBaseInfo::kView) {
            // A view can outlive the tables it selects from. Such a view stays in the list with
            // its problem noted, without fields or indexes, and the reading goes on; the same
            // failure for a table ends the whole read.
            try {
                t->fields = columns.LoadColumns();
            } catch (const ExceptDb &e) {
                t->readProblem = e.Why();
                VTRACE(Error, "the columns of the view %s cannot be read: %s", tableName.c_str(), e.Why().c_str());
                tables.push_back(Ptr<TableBaseInfo>(t));
                continue;
            }
        } else {
            t->fields = columns.LoadColumns();
        }
        ReadIndexes(db, tableName, t->indexes);
        if (db.GetDialect().Kind() == DialectKind::Sqlite)
            ReadSqliteDirections(db, t->indexes);
        tables.push_back(Ptr<TableBaseInfo>(t));
    }
    VTRACE(Detail, "schema of %s: %zu tables and views", name.c_str(), tables.size());
}

// Returns the first match, or null when there is none. The pointer is borrowed from the list, so
// it must not be kept across another ReadFromDataSource unless a share of the table is held.
TableBaseInfo *DbInfo::FindTable(std::string_view wanted) const {
    for (const Ptr<TableBaseInfo> &t : tables)
        if (t && NameEquals(t->name, wanted))
            return t.Get();
    return nullptr;
}
