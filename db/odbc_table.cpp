#include "db/odbc_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/dialect.h"
#include "db/odbc_bind.h"
#include "db/odbc_glue.h"
#include "db/record_key_column.h"
#include "core/user_pref.h"
#include "trace_net/trace.h"

namespace {
// Building a row's trace text costs more than binding it: only when it is written.
bool DetailTraceOn() { return UserPref::LogFlagBits(trace_flags::kLevel) >= unsigned(TraceLevel::Detail); }

// The longest name the catalogue buffers take; a longer one would come back cut.
constexpr SQLLEN kNameBuffer = 256;
}  // namespace

struct ODBCTableX {
    ODBCTableX(OdbcDb *d, const char *n) : name(n ? n : ""), db(d), lastError(0) {}
    virtual ~ODBCTableX() = default;

    std::string name;
    OdbcDb *db;
    std::unique_ptr<CSTMT> statement;
    ExceptOdbcDb lastError;
    FieldList fields;
    bool fieldsLoaded = false;
    bool emptyAsNull = true;
    // The catalogue spelling of the name once looked up; empty when not yet.
    std::string catalogueName;
    std::string lastSql;
    // The text the kept statement is prepared with; empty when none is.
    std::string preparedSql;
    // The names and NULL places of the row the prepared insert was built for.
    std::vector<std::pair<std::string, bool>> insertShape;
    // The parameters of the prepared insert, kept from row to row so a
    // refilled row of the same shape binds only what moved.
    ParamBinder insertBinder{true};

    CSTMT &Statement() {
        if (!statement) {
            statement = NewStatement(*db);
            preparedSql.clear();
            insertShape.clear();
            insertBinder.Forget();
        }
        return *statement;
    }
    void CloseStatement() noexcept {
        if (statement) {
            statement->Close();
            statement.reset();
        }
        preparedSql.clear();
        insertShape.clear();
        insertBinder.Forget();
    }
    // Schema changes make every cached look-up stale.
    void Forget() {
        fields.clear();
        fieldsLoaded = false;
        catalogueName.clear();
        CloseStatement();
    }
};

namespace {
// Records the failure, frees the statement, traces and raises a copy.
[[noreturn]] void Fail(ODBCTableX &x, SQLRETURN code) {
    CSTMT *st = x.statement.get();
    x.lastError.Record(code, st ? &st->Connection() : nullptr, st);
    x.CloseStatement();
    VTRACE(Error, "table %s: code %d: %s", x.name.c_str(), int(code), x.lastError.Why().c_str());
    ThrowCopy(x.lastError);
}

[[noreturn]] void Refuse(ODBCTableX &x, const std::string &text) {
    x.CloseStatement();
    VTRACE(Error, "table %s: %s", x.name.c_str(), text.c_str());
    throw ExceptDb(-1, text);
}

void Succeeded(ODBCTableX &x, SQLRETURN code) {
    VTRACE(Event, "code %d: %s", int(code), x.lastSql.c_str());
}

// Runs one statement text directly; raises on failure, frees the statement.
void RunDirect(ODBCTableX &x, const std::string &sql) {
    x.lastSql = sql;
    CSTMT &st = x.Statement();
    SQLRETURN rc = st.ExecDirect(sql.c_str(), SQL_NTS);
    if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA)
        Fail(x, rc);
    x.CloseStatement();
    Succeeded(x, rc);
}

// Names the tool creates: PostgreSQL folds unquoted names to lower case, so
// the tool's own names are folded before quoting and unquoted SQL in
// triggers and scripts still finds them.
std::string NewName(ODBCTableX &x, std::string_view name) {
    return FoldsCreatedNames(*x.db) ? AsciiLower(name) : std::string(name);
}

// The table's name as the catalogue spells it, or the name the tool would
// create when the catalogue does not list it (the driver then reports it).
std::string TableName(ODBCTableX &x) {
    if (x.catalogueName.empty()) {
        std::string found;
        if (!FindCatalogueTable(*x.db, x.name, found))
            return NewName(x, x.name);  // not cached: the table may appear later
        x.catalogueName = found;
    }
    return x.catalogueName;
}

// A column definition in the form the data source is given it: the name
// folded where the dialect folds, and the record-key column in byte order
// (keys must sort so on every engine).
std::string ColumnDefinition(ODBCTableX &x, const Field &f) {
    Field named = f;
    named.SetName(NewName(x, f.Name()));
    std::string def = named.DefinitionText();
    if (!def.empty() && NameEquals(f.Name(), RecordKeyColumn) && IsCharSqlType(named.SqlType()))
        def += x.db->GetDialect().RecordKeyCollation();
    return def;
}

std::string QuotedTable(ODBCTableX &x) { return QuoteSqlName(TableName(x)); }

// The column of the table named name (ignoring case), or a refusal.
const Field &Column(ODBCTable &t, ODBCTableX &x, std::string_view name) {
    FieldList &cols = x.fieldsLoaded ? x.fields : t.LoadColumns();
    if (const Field *f = cols.Find(name))
        return *f;
    Refuse(x, "table " + x.name + " has no column named " + std::string(name));
}

// Prepares sql on the table's statement, keeping a statement already
// prepared with the same text. Only a plain success counts as prepared.
void Prepare(ODBCTableX &x, const std::string &sql) {
    x.lastSql = sql;
    CSTMT &st = x.Statement();
    // Old bindings point into the previous call's values: they never serve
    // the next execution, whose caller may bind fewer parameters.
    st.ResetParams();
    x.insertBinder.Forget();
    if (x.preparedSql == sql)
        return;
    x.preparedSql.clear();
    x.insertShape.clear();  // the shape belongs to the text prepared before
    SQLRETURN rc = st.Prepare(sql.c_str(), SQL_NTS);
    if (rc != SQL_SUCCESS)
        Fail(x, rc);
    x.preparedSql = sql;
}

// Executes the prepared statement, sends data at execution, and judges the
// result: success with information is recorded and traced; an UPDATE or
// DELETE that matches no row (100) is a success.
void ExecutePrepared(ODBCTableX &x, ParamBinder &binder) {
    CSTMT &st = x.Statement();
    SQLRETURN rc = st.Execute();
    if (rc == SQL_SUCCESS_WITH_INFO) {
        x.lastError.Record(rc, &st.Connection(), &st);
        VTRACE(Detail, "%s", x.lastError.Why().c_str());
    }
    rc = binder.SendDataAtExecution(st, rc);
    if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA)
        Fail(x, rc);
    // A change opens no cursor: the prepared text stays ready for the next
    // change of the same shape.
    Succeeded(x, rc);
}

// Parses "a, b DESC" into quoted catalogue names with their order words.
std::string IndexColumnList(ODBCTable &t, ODBCTableX &x, const char *columns) {
    std::string out;
    std::string_view rest = columns ? columns : "";
    while (true) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
                s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
                s.remove_suffix(1);
            return s;
        };
        item = trim(item);
        std::string_view order;
        size_t blank = item.find_last_of(" \t");
        if (blank != std::string_view::npos) {
            std::string_view word = trim(item.substr(blank + 1));
            if (NameEquals(word, "ASC") || NameEquals(word, "DESC")) {
                order = word;
                item = trim(item.substr(0, blank));
            }
        }
        if (item.empty())
            Refuse(x, "index column list of table " + x.name + " is empty or has an empty entry");
        const Field &f = Column(t, x, item);
        if (!out.empty())
            out += ", ";
        out += QuoteSqlName(f.Name());
        if (!order.empty()) {
            out += ' ';
            out += AsciiUpper(order);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

bool HasCondition(const char *condition) { return condition && *condition; }

// Sends the rows the connection holds back; a failure is raised as this
// table's, after which the transaction cannot commit.
void SendHeldBackRows(ODBCTableX &x, CDBC &connection) {
    try {
        ::SendHeldBackRows(connection);
    } catch (const ExceptOdbcDb &e) {
        x.lastError = e;
        x.CloseStatement();
        VTRACE(Error, "table %s: rows sent together failed: %s", x.name.c_str(), e.Why().c_str());
        throw;
    }
}

using BoundPairs = std::vector<std::pair<const FieldStrValue *, const Field *>>;

// Holds the row of the prepared insert back on a connection that defers
// inserts, to go with the rows after it in one array. False when it must
// be executed now: a value that cannot be held back, or one the binder
// refuses (executed, it fails as it always did).
bool HoldBack(ODBCTableX &x, const BoundPairs &bound) {
    CSTMT &st = x.Statement();
    CDBC &connection = st.Connection();
    DeferredInserts::Row row;
    ParamBinder &binder = x.insertBinder;
    binder.Rewind();
    binder.CaptureInto(&row);
    bool fits = true;
    try {
        for (auto &[p, col] : bound)
            if (!OdbcSucceeded(binder.BindPair(st, *p, *col)) || !row.fits) {
                fits = false;
                break;
            }
    } catch (...) {
        // A refused value: the binder must not go on writing into this row.
        binder.CaptureInto(nullptr);
        binder.Rewind();
        throw;
    }
    binder.CaptureInto(nullptr);
    binder.Rewind();
    DeferredInserts *held = connection.Deferred();
    // Rows of another statement, or rows before one that goes alone, go
    // first: the server sees every row in the order it was posted.
    if (held && (!fits || &held->Statement() != &st)) {
        SendHeldBackRows(x, connection);
        held = nullptr;
    }
    if (!fits)
        return false;
    if (!held) {
        connection.HoldBack(std::make_unique<DeferredInserts>(st, x.preparedSql));
        held = connection.Deferred();
    }
    held->Add(std::move(row));
    if (held->Full())
        SendHeldBackRows(x, connection);
    return true;
}
}  // namespace

ODBCTable::ODBCTable(OdbcDb *db) : x_(std::make_unique<ODBCTableX>(db, nullptr)) {}
ODBCTable::ODBCTable(OdbcDb *db, const char *tableName) : x_(std::make_unique<ODBCTableX>(db, tableName)) {}
ODBCTable::~ODBCTable() = default;

const std::string &ODBCTable::GetName() { return x_->name; }
void ODBCTable::SetDatabase(OdbcDb *db) { x_->db = db; }

void ODBCTable::SetName(const char *name) {
    x_->name = name ? name : "";
    x_->Forget();
}
int16_t ODBCTable::LastErrorCode() { return x_->lastError.Code(); }
const ExceptOdbcDb &ODBCTable::LastError() const { return x_->lastError; }
const std::string &ODBCTable::LastSql() const { return x_->lastSql; }
bool ODBCTable::HoldsStatement() const { return x_->statement != nullptr; }
void ODBCTable::SetEmptyAsNull(bool on) { x_->emptyAsNull = on; }
bool ODBCTable::EmptyAsNull() const { return x_->emptyAsNull; }

bool ODBCTable::Exists() {
    std::string found;
    return FindCatalogueTable(*x_->db, x_->name, found);
}

FieldList &ODBCTable::LoadColumns() {
    ODBCTableX &x = *x_;
    x.fieldsLoaded = false;
    x.fields.clear();
    std::string table = TableName(x);
    CSTMT &st = x.Statement();
    st.Unbind();
    st.ResetParams();
    // The catalogue reads the name as a pattern: '_' and '%' must match themselves.
    std::string pattern;
    for (char c : table) {
        if (c == '_' || c == '%' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    x.lastSql = "columns of " + table;
    SQLRETURN rc = st.Columns(nullptr, 0, nullptr, 0, pattern.c_str(), SQL_NTS, nullptr, 0);
    if (!OdbcSucceeded(rc))
        Fail(x, rc);
    char tableName[kNameBuffer], columnName[kNameBuffer], typeName[kNameBuffer];
    SQLSMALLINT dataType = 0;
    SQLINTEGER columnSize = 0;
    SQLLEN tableInd = 0, columnInd = 0, typeInd = 0, dataTypeInd = 0, sizeInd = 0;
    st.BindCol(3, SQL_C_CHAR, tableName, kNameBuffer, &tableInd);
    st.BindCol(4, SQL_C_CHAR, columnName, kNameBuffer, &columnInd);
    st.BindCol(5, SQL_C_SSHORT, &dataType, 0, &dataTypeInd);
    st.BindCol(6, SQL_C_CHAR, typeName, kNameBuffer, &typeInd);
    st.BindCol(7, SQL_C_SLONG, &columnSize, 0, &sizeInd);
    while (true) {
        rc = st.Fetch();
        if (rc == SQL_NO_DATA)
            break;
        if (!OdbcSucceeded(rc))
            Fail(x, rc);
        if (tableInd < 0 || columnInd < 0 || tableInd >= kNameBuffer || columnInd >= kNameBuffer)
            Refuse(x, "the catalogue gave a column name of table " + x.name + " that is missing or too long");
        if (tableName != table)  // the pattern may match other tables in other case
            continue;
        int32_t type = dataTypeInd < 0 ? 0 : MapDriverSqlType(dataType);
        int32_t size = sizeInd < 0 ? 0 : columnSize;
        std::string driverType = typeInd < 0 ? std::string() : std::string(typeName);
        CatalogueColumnType(*x.db, driverType, type, size);
        Ptr<Field> f(new Field(columnName, type, size, nullptr));
        f->SetDriverTypeName(driverType);
        x.fields.push_back(f);
    }
    x.CloseStatement();
    x.fieldsLoaded = true;
    return x.fields;
}

void ODBCTable::Create(const FieldList &fields) { CreateAs(nullptr, fields); }

void ODBCTable::CreateAs(const char *tableName, const FieldList &fields) {
    ODBCTableX &x = *x_;
    if (tableName)
        x.name = tableName;
    NoteSchemaChange();  // what connections keep about tables goes stale
    x.Forget();
    std::string sql = "CREATE TABLE " + QuoteSqlName(NewName(x, x.name));
    if (!fields.empty()) {
        for (const Ptr<Field> &f : fields)
            SelectFieldType(x.Statement(), *f);
        x.CloseStatement();
        sql += " (";
        bool first = true;
        for (const Ptr<Field> &f : fields) {
            std::string def = ColumnDefinition(x, *f);
            if (def.empty())
                Refuse(x, "no column type of this data source holds field " + f->Name() + " (" +
                              (SqlTypeName(f->SqlType()) ? SqlTypeName(f->SqlType()) : "unknown type") + ")");
            if (!first)
                sql += ", ";
            sql += def;
            first = false;
        }
        sql += ')';
    }
    RunDirect(x, sql);
}

void ODBCTable::Drop() {
    ODBCTableX &x = *x_;
    std::string sql = "DROP TABLE " + QuotedTable(x);
    NoteSchemaChange();  // what connections keep about tables goes stale
    x.Forget();
    RunDirect(x, sql);
}

void ODBCTable::AddField(Field &field) {
    ODBCTableX &x = *x_;
    std::string table = QuotedTable(x);
    SelectFieldType(x.Statement(), field);
    x.CloseStatement();
    std::string def = ColumnDefinition(x, field);
    if (def.empty())
        Refuse(x, "no column type of this data source holds field " + field.Name());
    NoteSchemaChange();  // what connections keep about tables goes stale
    x.Forget();
    RunDirect(x, "ALTER TABLE " + table + " ADD COLUMN " + def);
}

void ODBCTable::DropField(const char *column) {
    ODBCTableX &x = *x_;
    std::string name = Column(*this, x, column ? column : "").Name();
    std::string sql = "ALTER TABLE " + QuotedTable(x) + " DROP COLUMN " + QuoteSqlName(name);
    NoteSchemaChange();  // what connections keep about tables goes stale
    x.Forget();
    RunDirect(x, sql);
}

void ODBCTable::CreateIndex(const char *index, bool unique, const char *columns) {
    ODBCTableX &x = *x_;
    if (!index || !*index)
        Refuse(x, "an index of table " + x.name + " needs a name");
    std::string list = IndexColumnList(*this, x, columns);
    NoteSchemaChange();
    std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                      QuoteSqlName(NewName(x, index)) + " ON " + QuotedTable(x) + " (" + list + ")";
    RunDirect(x, sql);
}

void ODBCTable::DropIndex(const char *index) {
    ODBCTableX &x = *x_;
    std::string name = index ? index : "";
    std::string found;
    if (FindCatalogueIndex(*x.db, TableName(x), name, found))
        name = found;
    else
        name = NewName(x, name);
    NoteSchemaChange();
    RunDirect(x, "DROP INDEX " + QuoteSqlName(name));
}

int32_t ODBCTable::RowCount() {
    ODBCTableX &x = *x_;
    std::string found;
    if (!FindCatalogueTable(*x.db, x.name, found))
        return 0;
    int32_t count = 0;
    try {
        x.lastSql = "SELECT COUNT(*) FROM " + QuoteSqlName(found);
        CSTMT &st = x.Statement();
        if (st.ExecDirect(x.lastSql.c_str(), SQL_NTS) == SQL_SUCCESS && st.Fetch() == SQL_SUCCESS) {
            SQLBIGINT n = 0;
            SQLLEN ind = 0;
            if (OdbcSucceeded(st.GetData(1, SQL_C_SBIGINT, &n, sizeof n, &ind)) && ind >= 0)
                count = int32_t(std::clamp<SQLBIGINT>(n, 0, INT32_MAX));
        }
    } catch (const std::exception &) {
        count = 0;  // a progress figure only: a failure counts as empty
    }
    x.CloseStatement();
    return count;
}

// ---- row changes ----

bool ODBCTable::IsNullValue(const FieldValueBase &v) const {
    if (v.IsNull())
        return true;
    if (v.Length() != 0)
        return false;
    return x_->emptyAsNull;
}

bool ODBCTable::IsNullPair(const FieldStrValue &p, const Field *column) const {
    if (p.IsNull())
        return true;
    if (p.Length() != 0)
        return false;
    // Numbers and dates have no empty value; text and bytes do.
    const int32_t type = p.BindType() ? p.BindType() : column ? column->SqlType() : 0;  // an empty text stays one
    return x_->emptyAsNull || (!column && !p.BindType()) || !(IsCharSqlType(type) || IsBinarySqlType(type));
}

void ODBCTable::InsertRow(FieldValueList &row) {
    ODBCTableX &x = *x_;
    if (DetailTraceOn())
        VTRACE(Detail, "insert into %s: %s", x.name.c_str(), FieldAssignList(row, true).c_str());
    // Rows of one shape (the same names, NULL in the same places) share one
    // statement text, built and checked against the catalogue once.
    bool sameShape = !x.insertShape.empty() && x.insertShape.size() == row.size();
    for (size_t i = 0; sameShape && i < row.size(); ++i)
        sameShape = x.insertShape[i].second == IsNullValue(*row[i]) && x.insertShape[i].first == row[i]->GetField().Name();
    if (!sameShape) {
        x.insertShape.clear();
        std::string names, values;
        for (const Ptr<FieldValueBase> &v : row) {
            const Field &col = Column(*this, x, v->GetField().Name());
            if (!names.empty()) {
                names += ", ";
                values += ", ";
            }
            names += QuoteSqlName(col.Name());
            values += IsNullValue(*v) ? "NULL" : "?";
        }
        std::string sql = "INSERT INTO " + QuotedTable(x) +
                          (row.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + values + ")");
        Prepare(x, sql);
        for (const Ptr<FieldValueBase> &v : row)
            x.insertShape.emplace_back(v->GetField().Name(), IsNullValue(*v));
    }
    // Same shape, same text: every one of its markers is bound again below,
    // with the driver only where the buffer or its shape moved.
    ParamBinder &binder = x.insertBinder;
    binder.Rewind();
    for (const Ptr<FieldValueBase> &v : row)
        if (!IsNullValue(*v))
            if (SQLRETURN rc = binder.BindValue(x.Statement(), *v); !OdbcSucceeded(rc))
                Fail(x, rc);
    ExecutePrepared(x, binder);
}

void ODBCTable::UpdateRow(FieldValueList &row, const char *condition, const FieldValueList *parameters) {
    ODBCTableX &x = *x_;
    if (DetailTraceOn())
        VTRACE(Detail, "update %s: %s", x.name.c_str(), FieldAssignList(row, true).c_str());
    if (row.empty())
        Refuse(x, "an update of table " + x.name + " needs at least one value");
    std::string sets;
    for (const Ptr<FieldValueBase> &v : row) {
        const Field &col = Column(*this, x, v->GetField().Name());
        if (!sets.empty())
            sets += ", ";
        sets += QuoteSqlName(col.Name()) + (IsNullValue(*v) ? " = NULL" : " = ?");
    }
    std::string sql = "UPDATE " + QuotedTable(x) + " SET " + sets;
    if (HasCondition(condition))
        sql += std::string(" WHERE ") + condition;
    Prepare(x, sql);
    ParamBinder binder;
    for (const Ptr<FieldValueBase> &v : row)
        if (!IsNullValue(*v))
            if (SQLRETURN rc = binder.BindValue(x.Statement(), *v); !OdbcSucceeded(rc))
                Fail(x, rc);
    if (parameters)
        for (const Ptr<FieldValueBase> &p : *parameters)
            if (SQLRETURN rc = binder.BindCondition(x.Statement(), *p); !OdbcSucceeded(rc))
                Fail(x, rc);
    ExecutePrepared(x, binder);
}

void ODBCTable::DeleteWhere(const char *condition, const FieldValueList *parameters) {
    ODBCTableX &x = *x_;
    if (!HasCondition(condition))
        Refuse(x, "a delete from table " + x.name + " needs a condition");
    std::string sql = "DELETE FROM " + QuotedTable(x) + " WHERE " + condition;
    Prepare(x, sql);
    ParamBinder binder;
    if (parameters)
        for (const Ptr<FieldValueBase> &p : *parameters)
            if (SQLRETURN rc = binder.BindCondition(x.Statement(), *p); !OdbcSucceeded(rc))
                Fail(x, rc);
    ExecutePrepared(x, binder);
}

void ODBCTable::InsertStrings(std::deque<FieldStrValue> &pairs) {
    ODBCTableX &x = *x_;
    std::string names, values;
    BoundPairs bound;
    for (const FieldStrValue &p : pairs) {
        const Field &col = Column(*this, x, p.NameRef());
        if (IsNullPair(p, &col))
            continue;  // left out: the column gets its default
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += QuoteSqlName(col.Name());
        values += '?';
        bound.emplace_back(&p, &col);
    }
    std::string sql = "INSERT INTO " + QuotedTable(x) +
                      (bound.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + values + ")");
    // The same text as the prepared one: each of its markers is bound again
    // below, with the driver only where the buffer or its shape moved.
    if (x.preparedSql == sql && x.statement) {
        x.lastSql = sql;
    } else {
        // Rows held back for the text prepared before go first.
        if (x.statement && x.statement->Connection().Deferred())
            SendHeldBackRows(x, x.statement->Connection());
        Prepare(x, sql);
    }
    if (!bound.empty() && x.Statement().Connection().DefersInserts() && HoldBack(x, bound))
        return;
    ParamBinder &binder = x.insertBinder;
    binder.Rewind();
    for (auto &[p, col] : bound)
        if (SQLRETURN rc = binder.BindPair(x.Statement(), *p, *col); !OdbcSucceeded(rc))
            Fail(x, rc);
    ExecutePrepared(x, binder);
}

namespace {
// Runs the prepared select and gathers the first column of its rows as
// texts, blanks at their end dropped (a CHAR column pads them).
std::vector<std::string> SelectTexts(ODBCTableX &x, ParamBinder &binder) {
    CSTMT &st = x.Statement();
    SQLRETURN rc = binder.SendDataAtExecution(st, st.Execute());
    if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA)
        Fail(x, rc);
    std::vector<std::string> out;
    while (rc != SQL_NO_DATA) {
        rc = st.Fetch();
        if (rc == SQL_NO_DATA)
            break;
        if (!OdbcSucceeded(rc))
            Fail(x, rc);
        char buf[512];
        SQLLEN length = 0;
        if (SQLRETURN got = st.GetData(1, SQL_C_CHAR, buf, sizeof buf, &length); !OdbcSucceeded(got))
            Fail(x, got);
        std::string text = length == SQL_NULL_DATA ? std::string() : std::string(buf);
        text.erase(text.find_last_not_of(' ') + 1);
        out.push_back(std::move(text));
    }
    x.CloseStatement();
    Succeeded(x, SQL_SUCCESS);
    return out;
}

// Parameters of one select at most: both engines take far more, and a
// wide table's records then still go in a few selects.
constexpr size_t kMaxSelectParameters = 4000;
// Rows asked for in one select: SQLite's planner compares the terms of an
// OR with each other, so its time grows with the square of their number;
// a server plans them in a line, and each select costs a round trip.
size_t MaxRowsPerSelect(ODBCTableX &x) {
    return x.db->GetDialect().Kind() == DialectKind::Sqlite ? 20 : 50;
}
}  // namespace

FieldList &ODBCTable::KnownColumns() { return x_->fieldsLoaded ? x_->fields : LoadColumns(); }

std::vector<bool> ODBCTable::HoldsRows(const std::vector<const std::deque<FieldStrValue> *> &records) {
    ODBCTableX &x = *x_;
    const Field *key = KnownColumns().Find(RecordKeyColumn);
    std::vector<bool> held(records.size(), false);
    // The record's own condition and the text of its key pair, if any.
    auto condition = [&](const std::deque<FieldStrValue> &pairs, std::string &keyText, size_t &parameters) {
        std::string where;
        parameters = 0;
        for (const FieldStrValue &p : pairs) {
            const Field &col = Column(*this, x, p.NameRef());
            if (IsNullPair(p, &col))
                continue;
            if (key && &col == key)
                keyText.assign(p.Data(), p.Length());
            where += (where.empty() ? "" : " AND ") + QuoteSqlName(col.Name()) + " = ?";
            ++parameters;
        }
        // A record without a key stands for the whole row: the columns it
        // leaves out are NULL in an equal row.
        if (keyText.empty())
            for (const Ptr<Field> &col : KnownColumns()) {
                bool given = false;
                for (const FieldStrValue &p : pairs)
                    given = given || (NameEquals(p.NameRef(), col->Name()) && !IsNullPair(p, col.Get()));
                if (!given)
                    where += (where.empty() ? "" : " AND ") + QuoteSqlName(col->Name()) + " IS NULL";
            }
        return where.empty() ? std::string("1 = 1") : where;
    };
    auto bind = [&](ParamBinder &binder, const std::deque<FieldStrValue> &pairs) {
        for (const FieldStrValue &p : pairs) {
            const Field &col = Column(*this, x, p.NameRef());
            if (IsNullPair(p, &col))
                continue;
            if (SQLRETURN rc = binder.BindPair(x.Statement(), p, col); !OdbcSucceeded(rc))
                Fail(x, rc);
        }
    };
    const size_t maxRows = MaxRowsPerSelect(x);
    size_t i = 0;
    while (i < records.size()) {
        // Records with their keys go together, told apart by the key.
        std::string sql, where;
        std::vector<size_t> group;
        std::vector<std::string> groupKeys;
        size_t parameters = 0;
        for (; i < records.size(); ++i) {
            std::string keyText;
            size_t n = 0;
            const std::string one = condition(*records[i], keyText, n);
            if (keyText.empty() && !group.empty())
                break;
            if (!group.empty() && (parameters + n > kMaxSelectParameters || group.size() >= maxRows))
                break;
            where += (where.empty() ? "(" : " OR (") + one + ")";
            parameters += n;
            group.push_back(i);
            keyText.erase(keyText.find_last_not_of(' ') + 1);
            groupKeys.push_back(keyText);
            if (keyText.empty()) {
                ++i;
                break;
            }
        }
        const bool byKey = !groupKeys.front().empty();
        sql = "SELECT " + (byKey ? QuoteSqlName(key->Name()) : std::string("1")) + " FROM " + QuotedTable(x) +
              " WHERE " + where;
        Prepare(x, sql);
        ParamBinder binder;
        for (size_t g : group)
            bind(binder, *records[g]);
        const std::vector<std::string> found = SelectTexts(x, binder);
        if (!byKey) {
            held[group.front()] = !found.empty();
            continue;
        }
        for (size_t g = 0; g < group.size(); ++g)
            held[group[g]] = std::find(found.begin(), found.end(), groupKeys[g]) != found.end();
    }
    return held;
}

void ODBCTable::UpdateStrings(std::deque<FieldStrValue> &pairs, const char *condition,
                              const FieldValueList *parameters) {
    ODBCTableX &x = *x_;
    if (pairs.empty())
        Refuse(x, "an update of table " + x.name + " needs at least one value");
    std::string sets;
    std::vector<std::pair<const FieldStrValue *, const Field *>> bound;
    for (const FieldStrValue &p : pairs) {
        const Field &col = Column(*this, x, p.NameRef());
        if (!sets.empty())
            sets += ", ";
        if (IsNullPair(p, &col)) {
            sets += QuoteSqlName(col.Name()) + " = NULL";
        } else {
            sets += QuoteSqlName(col.Name()) + " = ?";
            bound.emplace_back(&p, &col);
        }
    }
    std::string sql = "UPDATE " + QuotedTable(x) + " SET " + sets;
    if (HasCondition(condition))
        sql += std::string(" WHERE ") + condition;
    Prepare(x, sql);
    ParamBinder binder;
    for (auto &[p, col] : bound)
        if (SQLRETURN rc = binder.BindPair(x.Statement(), *p, *col); !OdbcSucceeded(rc))
            Fail(x, rc);
    if (parameters)
        for (const Ptr<FieldValueBase> &p : *parameters)
            if (SQLRETURN rc = binder.BindCondition(x.Statement(), *p); !OdbcSucceeded(rc))
                Fail(x, rc);
    ExecutePrepared(x, binder);
}

// ---- retried forms ----

template <class Rows>
class FncOdbcTableInsert {
public:
    FncOdbcTableInsert(ODBCTable *t, Rows *r) : table_(t), rows_(r) {}
    virtual ~FncOdbcTableInsert() = default;
    void Run() {
        if constexpr (std::is_same_v<Rows, FieldValueList>)
            table_->InsertRow(*rows_);
        else
            table_->InsertStrings(*rows_);
    }
    void operator()() { Run(); }

private:
    ODBCTable *table_;
    Rows *rows_;
};

class FncOdbcTableDelete {
public:
    FncOdbcTableDelete(ODBCTable *t, const char *c, const FieldValueList *p) : table_(t), condition_(c), params_(p) {}
    virtual ~FncOdbcTableDelete() = default;
    void Run() { table_->DeleteWhere(condition_, params_); }
    void operator()() { Run(); }

private:
    ODBCTable *table_;
    const char *condition_;
    const FieldValueList *params_;
};

template <class Rows>
class FncOdbcTableUpdate {
public:
    FncOdbcTableUpdate(ODBCTable *t, Rows *r, const char *c, const FieldValueList *p)
        : table_(t), rows_(r), condition_(c), params_(p) {}
    virtual ~FncOdbcTableUpdate() = default;
    void Run() {
        if constexpr (std::is_same_v<Rows, FieldValueList>)
            table_->UpdateRow(*rows_, condition_, params_);
        else
            table_->UpdateStrings(*rows_, condition_, params_);
    }
    void operator()() { Run(); }

private:
    ODBCTable *table_;
    Rows *rows_;
    const char *condition_;
    const FieldValueList *params_;
};

void ODBCTable::Insert(FieldValueList &row) {
    FncOdbcTableInsert<FieldValueList> f(this, &row);
    RetryCall(f, 5, 1000);
}

void ODBCTable::InsertFieldStrs(std::deque<FieldStrValue> &pairs) {
    FncOdbcTableInsert<std::deque<FieldStrValue>> f(this, &pairs);
    RetryCall(f, 5, 1000);
}

void ODBCTable::InsertText(const char *text) {
    std::deque<FieldStrValue> pairs;
    ParseFieldStrValues(text ? text : "", pairs);
    InsertFieldStrs(pairs);
}

void ODBCTable::Delete(const char *condition, const FieldValueList *parameters) {
    FncOdbcTableDelete f(this, condition, parameters);
    RetryCall(f, 5, 1000);
}

void ODBCTable::Update(FieldValueList &row, const char *condition, const FieldValueList *parameters) {
    FncOdbcTableUpdate<FieldValueList> f(this, &row, condition, parameters);
    RetryCall(f, 5, 1000);
}

void ODBCTable::UpdateFieldStrs(std::deque<FieldStrValue> &pairs, const char *condition,
                                const FieldValueList *parameters) {
    FncOdbcTableUpdate<std::deque<FieldStrValue>> f(this, &pairs, condition, parameters);
    RetryCall(f, 5, 1000);
}
