#include "db/odbc_iterator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "db/odbc_bind.h"
#include "db/odbc_glue.h"
#include "db/query_to_sql.h"
#include "trace_net/trace.h"

namespace {
constexpr SQLSMALLINT kColumnText = 255;

// One result column as the driver describes it; read once per execution.
struct Column {
    std::string name;
    int32_t sqlType = 0;
    int32_t length = 0;
};

bool IsAcceptableReturn(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA; }
}  // namespace

struct ODBCIteratorX {
    explicit ODBCIteratorX(OdbcDb *d) : db(d), lastError(0) {}

    OdbcDb *db;
    std::unique_ptr<CSTMT> statement;
    SQLULEN rowsFetched = 0;
    SQLUSMALLINT rowStatus = 0;
    bool rowPending = false;
    FieldValueList row;
    ExceptOdbcDb lastError;
    std::vector<Column> columns;
    bool columnsRead = false;
    std::string lastSql;

    void ResetStatement() noexcept {
        statement.reset();
        columns.clear();
        columnsRead = false;
    }

    // Allocates the statement with a scrollable read-only cursor.
    CSTMT &NewCursor() {
        ResetStatement();
        statement = NewStatement(*db);
        statement->SetOption(SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);  // SQLite answers 01S02 and scrolls statically
        statement->SetOption(SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
        return *statement;
    }

    // A code without diagnostics to read (0, 100, 2) records nothing else.
    void SetCode(SQLRETURN rc) { lastError.Record(rc, nullptr, nullptr); }

    void Fetch(SQLUSMALLINT type, SQLLEN rowNumber) {
        rowPending = true;
        if (!statement) {
            SetCode(SQL_INVALID_HANDLE);
            return;
        }
        SQLRETURN rc = statement->ExtendedFetch(type, rowNumber, &rowsFetched, &rowStatus);
        if (rc == SQL_SUCCESS || rc == SQL_NO_DATA)
            SetCode(rc);  // nothing to read: skip the diagnostics on the hot path
        else
            lastError.Record(rc, &statement->Connection(), statement.get());
    }

    // Runs the query text; the code becomes the return code.
    SQLRETURN Execute(const char *query, const FieldValueList *parameters) {
        CSTMT &st = NewCursor();
        if (!query) {
            SetCode(SQL_SUCCESS);
            return SQL_SUCCESS;
        }
        lastSql = QueryToSql(query);
        ParamBinder binder;
        if (parameters)
            for (const Ptr<FieldValueBase> &p : *parameters)
                if (SQLRETURN rc = binder.BindCondition(st, *p); !OdbcSucceeded(rc)) {
                    SetCode(rc);
                    return rc;
                }
        SQLRETURN rc = st.ExecDirect(lastSql.c_str(), SQL_NTS);
        rc = binder.SendDataAtExecution(st, rc);
        SetCode(rc);
        VTRACE(Event, "code %d: %s", int(rc), lastSql.c_str());
        if (OdbcSucceeded(rc))
            Fetch(SQL_FETCH_FIRST, 0);
        return rc;
    }

    [[noreturn]] void RaiseRead(SQLRETURN rc) {
        CSTMT *st = statement.get();
        lastError.Record(rc, st ? &st->Connection() : nullptr, st);
        VTRACE(Error, "reading a row: code %d: %s", int(rc), lastError.Why().c_str());
        ResetStatement();
        ThrowCopy(lastError);
    }

    [[noreturn]] void RaiseOwn(const std::string &text) {
        VTRACE(Error, "reading a row: %s", text.c_str());
        ResetStatement();
        throw ExceptDb(-1, text);
    }

    bool ReadColumns() {
        if (columnsRead)
            return true;
        columns.clear();
        SQLSMALLINT n = 0;
        if (!OdbcSucceeded(statement->NumResultCols(&n)) || n <= 0)
            return false;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(n); ++c) {
            char name[kColumnText + 1] = {};
            SQLSMALLINT nameLength = 0;
            SQLLEN type = 0, length = 0;
            if (!OdbcSucceeded(statement->ColAttributes(c, SQL_COLUMN_NAME, name, kColumnText, &nameLength, nullptr)) ||
                !OdbcSucceeded(statement->ColAttributes(c, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &type)) ||
                !OdbcSucceeded(statement->ColAttributes(c, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length)))
                break;
            Column col;
            col.name = name;
            col.sqlType = MapDriverSqlType(int32_t(type));
            col.length = int32_t(std::clamp<SQLLEN>(length, 0, std::numeric_limits<int32_t>::max()));
            columns.push_back(std::move(col));
        }
        columnsRead = true;
        return !columns.empty();
    }

    // Reads the rest of a value whose first part filled `have` bytes of buf,
    // growing the buffer to the value's true length. Character pieces end in
    // a zero byte the driver writes, which the next piece overwrites.
    void ReadRest(SQLUSMALLINT col, SQLSMALLINT cType, std::vector<unsigned char> &buf, size_t have, bool isChar) {
        size_t room = std::max<size_t>(have, 1024);
        while (true) {
            SQLLEN more = 0;
            buf.resize(have + room);
            SQLRETURN rc = statement->GetData(col, cType, buf.data() + have, SQLLEN(room), &more);
            if (rc == SQL_NO_DATA)
                break;
            if (!OdbcSucceeded(rc))
                RaiseRead(rc);
            if (more == SQL_NULL_DATA)
                break;
            const size_t usable = isChar ? room - 1 : room;
            if (more == SQL_NO_TOTAL) {
                have += usable;  // a full piece of unknown remainder
                room = std::max<size_t>(have, 1024);
                continue;
            }
            if (more < 0)
                RaiseOwn("the driver reported a negative remaining length for column " + std::to_string(col));
            if (size_t(more) > usable) {
                have += usable;
                room = size_t(more) - usable + (isChar ? 1 : 0);
                continue;
            }
            have += size_t(more);
            break;
        }
        buf.resize(have + (isChar ? 1 : 0));
        if (isChar)
            buf[have] = 0;
    }

    // A value whose length is known only now: ask for it, then read it whole.
    void ReadVariable(SQLUSMALLINT col, FieldValueBase &v) {
        const bool isChar = IsCharSqlType(v.GetField().SqlType());
        const SQLSMALLINT cType = isChar ? SQL_C_CHAR : SQL_C_BINARY;
        unsigned char probe[1];
        SQLLEN total = 0;
        SQLRETURN rc = statement->GetData(col, cType, probe, 0, &total);
        if (rc == SQL_NO_DATA) {
            total = 0;
        } else if (!OdbcSucceeded(rc)) {
            RaiseRead(rc);
        }
        if (total == SQL_NULL_DATA)
            return;  // stays NULL
        std::vector<unsigned char> buf;
        if (total == SQL_NO_TOTAL || total < 0) {
            ReadRest(col, cType, buf, 0, isChar);
        } else {
            buf.resize(size_t(total) + (isChar ? 1 : 0));
            size_t have = 0;
            if (total > 0 || isChar) {
                SQLLEN got = 0;
                rc = statement->GetData(col, cType, buf.data(), SQLLEN(buf.size()), &got);
                if (rc == SQL_SUCCESS_WITH_INFO && got != SQL_NULL_DATA &&
                    (got == SQL_NO_TOTAL || size_t(got) > buf.size() - (isChar ? 1 : 0))) {
                    ReadRest(col, cType, buf, buf.size() - (isChar ? 1 : 0), isChar);
                } else if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) {
                    RaiseRead(rc);
                } else {
                    have = (rc == SQL_NO_DATA || got < 0) ? 0 : size_t(got);
                    buf.resize(have + (isChar ? 1 : 0));
                    if (isChar)
                        buf[have] = 0;
                }
            }
        }
        auto *bytes = new unsigned char[buf.size() ? buf.size() : 1];
        if (!buf.empty())
            std::memcpy(bytes, buf.data(), buf.size());
        v.SetData(bytes, buf.size());
    }

    // A value with a buffer of its own size.
    void ReadFixed(SQLUSMALLINT col, FieldValueBase &v) {
        const int32_t type = v.GetField().SqlType();
        SQLSMALLINT cType = SqlCType(type);
        SQLLEN ind = 0;
        if (type == sqltype::Integer) {
            // Read 64 bits: SQLite hands an INTEGER column any 64-bit value
            // and, read as 32 bits, cuts it without a word.
            SQLBIGINT n = 0;
            SQLRETURN rc = statement->GetData(col, SQL_C_SBIGINT, &n, sizeof n, &ind);
            if (!OdbcSucceeded(rc))
                RaiseRead(rc);
            if (ind == SQL_NULL_DATA) {
                v.SetData(nullptr, 0);
                return;
            }
            if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
                RaiseOwn("column " + v.GetField().Name() + " holds " + std::to_string(n) +
                         ", beyond the range of an INTEGER");
            int32_t small = int32_t(n);
            std::memcpy(v.Data(), &small, sizeof small);
            return;
        }
        const bool isChar = cType == SQL_C_CHAR;
        SQLRETURN rc = statement->GetData(col, cType, v.Data(), SQLLEN(v.Length()), &ind);
        if (rc == SQL_NO_DATA)
            return;
        if (!OdbcSucceeded(rc))
            RaiseRead(rc);
        if (ind == SQL_NULL_DATA) {
            v.SetData(nullptr, 0);
            return;
        }
        if (cType != SQL_C_CHAR && cType != SQL_C_BINARY)
            return;
        size_t usable = v.Length() - (isChar ? 1 : 0);
        if (!isChar && ind >= 0 && size_t(ind) < usable) {
            v.Buffer().SetSize(size_t(ind));  // a shorter binary value keeps its own length
            return;
        }
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || size_t(ind) > usable)) {
            // Cut to the buffer the driver's reported length asked for: read the rest.
            std::vector<unsigned char> buf(static_cast<unsigned char *>(v.Data()),
                                           static_cast<unsigned char *>(v.Data()) + v.Length());
            ReadRest(col, cType, buf, usable, isChar);
            auto *bytes = new unsigned char[buf.size()];
            std::memcpy(bytes, buf.data(), buf.size());
            v.SetData(bytes, buf.size());
        }
    }
};

ODBCIterator::ODBCIterator(OdbcDb *db, const char *query, const FieldValueList *parameters)
    : x_(std::make_unique<ODBCIteratorX>(db)) {
    SQLRETURN rc = x_->Execute(query, parameters);
    if (!IsAcceptableReturn(rc))
        HandleExecuteError(query, parameters);
}

ODBCIterator::ODBCIterator(OdbcDb *db) : x_(std::make_unique<ODBCIteratorX>(db)) { x_->NewCursor(); }

ODBCIterator::~ODBCIterator() = default;

int16_t ODBCIterator::ReturnCode() { return x_->lastError.Code(); }
bool ODBCIterator::HasRow() { return x_->statement && OdbcSucceeded(x_->lastError.Code()); }
const ExceptOdbcDb &ODBCIterator::LastError() const { return x_->lastError; }
const std::string &ODBCIterator::LastSql() const { return x_->lastSql; }

void ODBCIterator::Execute(const char *query, const FieldValueList *parameters) {
    x_->row.clear();
    x_->rowPending = false;
    SQLRETURN rc = x_->Execute(query, parameters);
    if (!IsAcceptableReturn(rc))
        HandleExecuteError(query, parameters);
}

void ODBCIterator::HandleExecuteError(const char *query, const FieldValueList *parameters) {
    ODBCIteratorX &x = *x_;
    SQLRETURN rc = SQLRETURN(x.lastError.Code());
    CSTMT *st = x.statement.get();
    x.lastError.Record(rc, st ? &st->Connection() : nullptr, st);
    VTRACE(Error, "code %d: %s", int(rc), x.lastError.Why().c_str());
    bool lost = IsLostConnection(*x.db, x.lastError);
    VTRACE(Detail, "state %s native %d lost connection %s", x.lastError.SqlState(), int(x.lastError.NativeError()),
           lost ? "yes" : "no");
    if (lost) {
        x.ResetStatement();
        ReconnectDb(*x.db);  // raises when the connection may not be replaced
        rc = x.Execute(query, parameters);
        if (IsAcceptableReturn(rc))
            return;
        st = x.statement.get();
        x.lastError.Record(rc, st ? &st->Connection() : nullptr, st);
    }
    x.ResetStatement();
    ThrowCopy(x.lastError);
}

void ODBCIterator::Close() { x_->ResetStatement(); }

void ODBCIterator::GetColumns(FieldList &out) {
    out.clear();
    if (!x_->statement)
        return;
    SQLSMALLINT n = 0;
    CSTMT &st = *x_->statement;
    if (!OdbcSucceeded(st.NumResultCols(&n)) || n <= 0)
        return;
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(n); ++c) {
        char name[kColumnText + 1] = {}, typeName[kColumnText + 1] = {};
        SQLSMALLINT l = 0;
        SQLLEN type = 0, length = 0;
        if (!OdbcSucceeded(st.ColAttributes(c, SQL_COLUMN_NAME, name, kColumnText, &l, nullptr)) ||
            !OdbcSucceeded(st.ColAttributes(c, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &type)) ||
            !OdbcSucceeded(st.ColAttributes(c, SQL_COLUMN_TYPE_NAME, typeName, kColumnText, &l, nullptr)) ||
            !OdbcSucceeded(st.ColAttributes(c, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length)))
            break;
        Ptr<Field> f(new Field(name, MapDriverSqlType(int32_t(type)),
                               int32_t(std::clamp<SQLLEN>(length, 0, std::numeric_limits<int32_t>::max())), nullptr));
        f->SetDriverTypeName(typeName);
        out.push_back(f);
    }
}

FieldValueList &ODBCIterator::GetRow() {
    ODBCIteratorX &x = *x_;
    if (!x.rowPending)
        return x.row;
    x.row.clear();
    if (HasRow() && x.ReadColumns()) {
        for (size_t i = 0; i < x.columns.size(); ++i) {
            const Column &c = x.columns[i];
            Ptr<FieldValueBase> v = MakeFieldValue(c.name.c_str(), c.sqlType, c.length);
            x.row.Append(v);
            SQLUSMALLINT col = SQLUSMALLINT(i + 1);
            if (v->IsNull() && v->Length() == 0)
                x.ReadVariable(col, *v);
            else
                x.ReadFixed(col, *v);
        }
    }
    x.rowPending = false;
    return x.row;
}

RecSet &ODBCIterator::Next() {
    x_->Fetch(SQL_FETCH_NEXT, 0);
    return *this;
}
RecSet &ODBCIterator::First() {
    x_->Fetch(SQL_FETCH_FIRST, 0);
    return *this;
}
RecSet &ODBCIterator::Last() {
    x_->Fetch(SQL_FETCH_LAST, 0);
    return *this;
}
RecSet &ODBCIterator::Prior() {
    x_->Fetch(SQL_FETCH_PRIOR, 0);
    return *this;
}
RecSet &ODBCIterator::MoveTo(int32_t row) {
    x_->Fetch(SQL_FETCH_ABSOLUTE, row);
    return *this;
}
RecSet &ODBCIterator::Skip(int32_t rows) {
    x_->Fetch(SQL_FETCH_RELATIVE, rows);
    return *this;
}
