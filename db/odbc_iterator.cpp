#include "db/odbc_iterator.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "db/dialect.h"
#include "db/odbc_bind.h"
#include "db/odbc_glue.h"
#include "db/odbc_lock.h"
#include "db/query_to_sql.h"
#include "trace_net/trace.h"

namespace {
constexpr SQLSMALLINT kColumnText = 255;
// The first piece of a variable-length value; longer values grow from it.
constexpr size_t kFirstPiece = 256;

// One result column as the driver describes it; read once per execution.
struct Column {
    std::string name;
    int32_t sqlType = 0;
    int32_t length = 0;
};

bool IsAcceptableReturn(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA; }
}  // namespace

struct ODBCIteratorX {
    ODBCIteratorX(OdbcDb *d, RecSetCursor c) : db(d), cursor(c), lastError(0) {}

    OdbcDb *db;
    RecSetCursor cursor;
    std::unique_ptr<CSTMT> statement;
    SQLULEN rowsFetched = 0;
    SQLUSMALLINT rowStatus = 0;
    bool rowPending = false;
    FieldValueList row;
    ExceptOdbcDb lastError;
    std::vector<Column> columns;
    bool columnsRead = false;
    std::string lastSql;
    bool numbersAsStored = false;
    // The connection's AutocommitFailures() when the query ran or last
    // met the end of its rows.
    uint64_t failuresAtExecute = 0;
    // Rows read by forward moves from the first; -1 after another move.
    int64_t rowsRead = 0;
    // The end of the rows was met (and found true) since the last row.
    bool endMet = false;

    void ResetStatement() noexcept {
        statement.reset();
        columns.clear();
        columnsRead = false;
    }

    // Allocates the statement with a read-only cursor of the driver's own.
    CSTMT &NewCursor() {
        ResetStatement();
        statement = NewStatement(*db);
        if (cursor == RecSetCursor::Scrollable)
            statement->SetOption(SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);  // SQLite answers 01S02 and scrolls statically
        else
            statement->SetOption(SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
        statement->SetOption(SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
        return *statement;
    }

    // The return code of the last execution or move; the kept error holds
    // the diagnostics of the last failure.
    SQLRETURN code = SQL_SUCCESS;
    void SetCode(SQLRETURN rc) { code = rc; }

    // Moves the cursor. A move that fails (anything but a row or no more
    // rows: a lost connection, a cursor the driver closed) raises; it never
    // passes for the end of the rows.
    void Fetch(SQLUSMALLINT type, SQLLEN rowNumber) {
        rowPending = true;
        if (!statement) {
            SetCode(SQL_INVALID_HANDLE);
            return;
        }
        SQLRETURN rc = statement->ExtendedFetch(type, rowNumber, &rowsFetched, &rowStatus);
        SetCode(rc);
        if (OdbcSucceeded(rc)) {
            rowsRead = type == SQL_FETCH_NEXT && rowsRead >= 0 ? rowsRead + 1 : type == SQL_FETCH_FIRST ? 1 : -1;
            endMet = false;
        }
        if (rc == SQL_SUCCESS_WITH_INFO)
            lastError.Record(rc, &statement->Connection(), statement.get());
        else if (rc == SQL_NO_DATA)
            CheckCursorKept();
        else if (rc != SQL_SUCCESS)
            RaiseMove(rc);
    }

    [[noreturn]] void RaiseMove(SQLRETURN rc) {
        lastError.Record(rc, &statement->Connection(), statement.get());
        VTRACE(Error, "moving the cursor of %s: code %d: %s", lastSql.c_str(), int(rc), lastError.Why().c_str());
        lastError.SetWhy("the query's rows could not be read on: " + lastError.Why());
        ResetStatement();
        ThrowCopy(lastError);
    }

    // No more rows, on a connection whose driver holds the cursor on the
    // server in a transaction of its own: when a statement failed in
    // autocommit since the query ran, the driver rolled that transaction
    // back and the cursor ended with it. The rows are then not all read
    // unless the server still has the cursor.
    //
    // The driver ends such a cursor early only after a whole fetch of rows:
    // a count of rows read that is no multiple of it is the true end.
    void CheckCursorKept() {
        CDBC &connection = statement->Connection();
        const int block = connection.ServerCursorRows();
        const bool moved = connection.AutocommitFailures() != failuresAtExecute;
        failuresAtExecute = connection.AutocommitFailures();
        if (block <= 0 || !moved || endMet || (rowsRead >= 0 && rowsRead % block != 0)) {
            endMet = true;
            return;
        }
        const std::string name = statement->CursorName();
        std::string quoted;
        for (char c : name)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        std::unique_ptr<CSTMT> check = CSTMT::Create(connection);
        const std::string sql = "SELECT COUNT(*) FROM pg_cursors WHERE name = '" + quoted + "'";
        SQLINTEGER count = 0;
        SQLLEN ind = 0;
        SQLRETURN rc = check->ExecDirect(sql.c_str(), SQL_NTS);
        if (OdbcSucceeded(rc))
            rc = check->Fetch();
        if (OdbcSucceeded(rc))
            rc = check->GetData(1, SQL_C_LONG, &count, sizeof count, &ind);
        if (OdbcSucceeded(rc) && count > 0) {
            endMet = true;
            return;
        }
        const std::string text =
            "the query's rows were lost before all were read: a statement that failed while it was open rolled back "
            "the transaction that held its cursor on the server";
        VTRACE(Error, "%s (%s)", text.c_str(), lastSql.c_str());
        ResetStatement();
        SetCode(SQL_ERROR);
        throw ExceptDb(-1, text);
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
        failuresAtExecute = st.Connection().AutocommitFailures();
        rowsRead = 0;
        endMet = false;
        SQLRETURN rc = st.ExecDirect(lastSql.c_str(), SQL_NTS);
        rc = binder.SendDataAtExecution(st, rc);
        SetCode(rc);
        VTRACE(Event, "code %d: %s", int(rc), lastSql.c_str());
        if (OdbcSucceeded(rc))
            Fetch(cursor == RecSetCursor::Scrollable ? SQL_FETCH_FIRST : SQL_FETCH_NEXT, 0);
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

    // A value whose length is known only when it is read. The value's own
    // buffer from the previous row serves as the first piece; a value that
    // does not fit is read on into a buffer grown to its true length, so
    // nothing is ever cut and a row of the same shape allocates nothing.
    void ReadVariable(SQLUSMALLINT col, FieldValueBase &v) {
        const bool isChar = IsCharSqlType(v.GetField().SqlType());
        const SQLSMALLINT cType = isChar ? SQL_C_CHAR : SQL_C_BINARY;
        Blob &b = v.Buffer();
        if (b.IsNull() || b.Capacity() < kFirstPiece)
            v.SetData(new unsigned char[kFirstPiece], kFirstPiece);
        const size_t capacity = b.Capacity();
        b.SetSize(capacity);
        SQLLEN ind = 0;
        SQLRETURN rc = statement->GetData(col, cType, b.Data(), SQLLEN(capacity), &ind);
        if (rc == SQL_NO_DATA) {
            ind = 0;
        } else if (!OdbcSucceeded(rc)) {
            RaiseRead(rc);
        }
        if (ind == SQL_NULL_DATA) {
            v.SetData(nullptr, 0);
            return;
        }
        const size_t usable = isChar ? capacity - 1 : capacity;
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind < 0 || size_t(ind) > usable)) {
            std::vector<unsigned char> buf(static_cast<unsigned char *>(b.Data()),
                                           static_cast<unsigned char *>(b.Data()) + usable);
            if (ind > 0)
                buf.reserve(size_t(ind) + 1);
            ReadRest(col, cType, buf, usable, isChar);
            auto *bytes = new unsigned char[buf.size()];
            std::memcpy(bytes, buf.data(), buf.size());
            v.SetData(bytes, buf.size());
            return;
        }
        if (ind < 0)
            RaiseOwn("the driver reported no length for column " + v.GetField().Name());
        size_t length = size_t(ind);
        if (isChar) {
            static_cast<unsigned char *>(b.Data())[length] = 0;
            ++length;
        }
        b.SetSize(length);
    }

    // SQLite keeps a text that is no number as text in a number column;
    // read as a number the driver makes one of its leading digits. The
    // column's text is read again and, when it is no whole number, the
    // value becomes that text.
    void KeepStoredText(SQLUSMALLINT col, Ptr<FieldValueBase> &v) {
        std::vector<unsigned char> buf(64);
        SQLLEN ind = 0;
        SQLRETURN rc = statement->GetData(col, SQL_C_CHAR, buf.data(), SQLLEN(buf.size()), &ind);
        if (!OdbcSucceeded(rc) || ind == SQL_NULL_DATA)
            return;
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind < 0 || size_t(ind) >= buf.size())) {
            ReadRest(col, SQL_C_CHAR, buf, buf.size() - 1, true);
            buf.pop_back();
        } else {
            buf.resize(ind < 0 ? 0 : size_t(ind));
        }
        const std::string text(buf.begin(), buf.end());
        if (IsWholeNumber(text, v->GetField().SqlType()))
            return;
        Field f(v->GetField().Name().c_str(), sqltype::VarChar, int32_t(std::max<size_t>(text.size(), 1)), nullptr);
        v = Ptr<FieldValueBase>(new FieldString(f, text.c_str()));
    }

    static bool IsWholeNumber(const std::string &text, int32_t type) {
        if (text.empty())
            return false;
        const char *begin = text.c_str(), *end = begin + text.size();
        if (type == sqltype::Real || type == sqltype::Float || type == sqltype::Double) {
            char *stop = nullptr;
            std::strtod(begin, &stop);
            return stop == end && !std::isspace(static_cast<unsigned char>(text[0]));
        }
        int64_t n = 0;
        const char *from = begin + (text[0] == '+' ? 1 : 0);
        auto [at, ec] = std::from_chars(from, end, n);
        return ec == std::errc() && at == end;
    }

    static bool IsStoredNumberType(int32_t type) {
        switch (type) {
        case sqltype::TinyInt: case sqltype::SmallInt: case sqltype::Integer: case sqltype::BigInt:
        case sqltype::Real: case sqltype::Float: case sqltype::Double: case sqltype::Bit:
            return true;
        default:
            return false;
        }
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
        if (ind >= 0 && size_t(ind) < usable) {
            // A shorter value keeps its own length (a text with its
            // terminator): what a longer value of an earlier row left in
            // the buffer after it is no part of this one.
            v.Buffer().SetSize(size_t(ind) + (isChar ? 1 : 0));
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

ODBCIterator::ODBCIterator(OdbcDb *db, const char *query, const FieldValueList *parameters, RecSetCursor cursor)
    : x_(std::make_unique<ODBCIteratorX>(db, cursor)) {
    SQLRETURN rc = x_->Execute(query, parameters);
    if (!IsAcceptableReturn(rc))
        HandleExecuteError(query, parameters);
}

ODBCIterator::ODBCIterator(OdbcDb *db) : x_(std::make_unique<ODBCIteratorX>(db, RecSetCursor::Scrollable)) {
    x_->NewCursor();
}

ODBCIterator::~ODBCIterator() = default;

int16_t ODBCIterator::ReturnCode() { return x_->code; }
bool ODBCIterator::HasRow() { return x_->statement && OdbcSucceeded(x_->code); }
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
    SQLRETURN rc = x.code;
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
void ODBCIterator::ReadNumbersAsStored(bool on) { x_->numbersAsStored = on; }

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
    if (!HasRow() || !x.ReadColumns()) {
        x.row.clear();
        x.rowPending = false;
        return x.row;
    }
    if (x.row.size() != x.columns.size())
        x.row.clear();
    // The row's reads take the process lock once; each read below enters
    // it again as its owner, which costs no atomic operation.
    OdbcLockGuard lock;
    for (size_t i = 0; i < x.columns.size(); ++i) {
        const Column &c = x.columns[i];
        const bool variable = IsVariableLengthSqlType(c.sqlType) || c.sqlType == sqltype::None;
        if (i == x.row.size()) {
            x.row.Append(MakeFieldValue(c.name.c_str(), c.sqlType, c.length));
        } else if (x.row[i].UseCount() != 1 || x.row[i]->GetField().SqlType() != c.sqlType) {
            // Someone keeps the previous row: it stays as it was read. (A
            // value of another type never lends its buffer.)
            x.row[i] = MakeFieldValue(c.name.c_str(), c.sqlType, c.length);
        } else if (!variable) {
            // A fixed value of the previous row is read over in place; one
            // left NULL or shortened gets its buffer back.
            Ptr<FieldValueBase> &v = x.row[i];
            if (v->IsNull())
                v = MakeFieldValue(c.name.c_str(), c.sqlType, c.length);
            else
                v->Buffer().SetSize(v->Buffer().Capacity());
        }
        FieldValueBase &v = *x.row[i];
        SQLUSMALLINT col = SQLUSMALLINT(i + 1);
        if (variable) {
            x.ReadVariable(col, v);
        } else {
            x.ReadFixed(col, v);
            if (x.numbersAsStored && !v.IsNull() && ODBCIteratorX::IsStoredNumberType(c.sqlType) &&
                x.statement->Connection().GetDialect().Kind() == DialectKind::Sqlite)
                x.KeepStoredText(col, x.row[i]);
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
