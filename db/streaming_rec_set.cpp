#include "db/streaming_rec_set.h"

#include <optional>
#include <vector>

#include "db/odbc_db.h"
#include "db/odbc_iterator.h"
#include "db/odbc_lock.h"
#include "db/vdb_mgr.h"
#include "trace_net/trace.h"

namespace {

// Runs a statement whose result is not wanted; true when it succeeded.
bool Run(CDBC &connection, const char *sql) {
    std::unique_ptr<CSTMT> st = CSTMT::Create(connection);
    return OdbcSucceeded(st->ExecDirect(sql));
}

// The texts of the first row of `sql` (NULL as empty), or nothing when it
// failed, gave no row or a value too long.
std::optional<std::vector<std::string>> FirstRow(CDBC &connection, const char *sql, SQLUSMALLINT columns) {
    std::unique_ptr<CSTMT> st = CSTMT::Create(connection);
    if (!OdbcSucceeded(st->ExecDirect(sql)) || !OdbcSucceeded(st->Fetch()))
        return std::nullopt;
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        std::string text(4096, '\0');
        SQLLEN length = 0;
        const SQLRETURN rc = st->GetData(c, SQL_C_CHAR, text.data(), SQLLEN(text.size()), &length);
        if (rc != SQL_SUCCESS || length >= SQLLEN(text.size()))
            return std::nullopt;
        text.resize(length > 0 ? size_t(length) : 0);
        row.push_back(std::move(text));
    }
    return row;
}

constexpr const char *kMainFileSql = "SELECT (SELECT file FROM pragma_database_list WHERE name = 'main')";
// The main file, how many attached databases and temporary objects, and
// the journal mode.
constexpr const char *kSessionSql =
    "SELECT (SELECT file FROM pragma_database_list WHERE name = 'main'), "
    "(SELECT count(*) FROM pragma_database_list WHERE name NOT IN ('main', 'temp')) + "
    "(SELECT count(*) FROM temp.sqlite_master), "
    "(SELECT journal_mode FROM pragma_journal_mode)";

// The file the shared connection reads, where a reading connection of its
// own sees the same rows; empty where it would not.
std::string StreamableFile(OdbcDb &db, CDBC &shared) {
    const Dbc *entry = Dbc::Find(db.GetName());
    if (!entry || !entry->Transactions().empty() || shared.Deferred())
        return {};
    const auto session = FirstRow(shared, kSessionSql, 3);
    if (!session || (*session)[0].empty() || (*session)[1] != "0" || (*session)[2] != "wal")
        return {};
    // A transaction begun by a direct "BEGIN" is open when another cannot
    // begin. One that can holds nothing and ends at once.
    if (!Run(shared, "BEGIN"))
        return {};
    if (!Run(shared, "COMMIT") && !Run(shared, "ROLLBACK")) {
        VTRACE(Error, "ending the empty transaction on %s failed", db.GetName().c_str());
        return {};
    }
    return (*session)[0];
}

// Whether every result column has the type its table declares. The
// driver gives a computed column (an expression, an aggregate) the type
// of its values only when it reads a result whole; streaming, it calls
// every such column "varchar", so those results are read whole. (A column
// declared "varchar" in lower case is read whole too, which costs memory,
// never a value.)
bool DeclaredColumnsOnly(ODBCIterator &rows) {
    FieldList fields;
    rows.GetColumns(fields);
    for (const Ptr<Field> &f : fields)
        if (f->DriverTypeName() == "varchar")
            return false;
    return !fields.empty();
}

// Ends the read on `reader` and keeps the connection for the next query.
void EndRead(std::unique_ptr<CDBC> reader, std::string file, const Ptr<StreamingReaders> &readers) noexcept {
    OdbcLockGuard lock;
    if (!Run(*reader, "ROLLBACK")) {
        VTRACE(Error, "ending the read of a query failed; its connection is closed");
        return;
    }
    try {
        readers->GiveBack(std::move(reader), std::move(file));
    } catch (const std::exception &e) {
        VTRACE(Error, "keeping a reading connection: %s", e.what());
    }
}

class StreamingRecSet final : public RecSet {
public:
    StreamingRecSet(OdbcDb &db, std::string query, std::unique_ptr<CDBC> reader, std::string file,
                    const Ptr<StreamingReaders> &readers, std::unique_ptr<ODBCIterator> rows)
        : db_(db), query_(std::move(query)), reader_(std::move(reader)), file_(std::move(file)), readers_(readers),
          rows_(std::move(rows)) {
        position_ = rows_->HasRow() ? 1 : 0;
        pastEnd_ = !rows_->HasRow();
    }
    ~StreamingRecSet() override { CloseReader(); }

    int16_t ReturnCode() override { return rows_->ReturnCode(); }
    bool HasRow() override { return rows_->HasRow(); }
    void Execute(const char *query, const FieldValueList *parameters) override {
        // Another query: read on the shared connection as any other.
        CloseReader();
        streaming_ = false;
        rows_ = std::make_unique<ODBCIterator>(&db_, query, parameters, RecSetCursor::Scrollable);
        rows_->ReadNumbersAsStored(numbersAsStored_);
    }
    void Close() override { CloseReader(); }
    void ReadNumbersAsStored(bool on) override {
        numbersAsStored_ = on;
        rows_->ReadNumbersAsStored(on);
    }
    void GetColumns(FieldList &out) override { rows_->GetColumns(out); }
    FieldValueList &GetRow() override { return rows_->GetRow(); }

    RecSet &Next() override {
        rows_->Next();
        if (streaming_)
            Advanced();
        return *this;
    }
    RecSet &MoveTo(int32_t row) override {
        if (streaming_ && reader_ && row > position_) {
            // Forward: on through the rows, as the scrollable cursor would land.
            while (position_ < row && !pastEnd_) {
                rows_->Next();
                Advanced();
            }
            return *this;
        }
        Scroll();
        rows_->MoveTo(row);
        return *this;
    }
    RecSet &Prior() override {
        Scroll();
        rows_->Prior();
        return *this;
    }
    RecSet &First() override {
        Scroll();
        rows_->First();
        return *this;
    }
    RecSet &Last() override {
        Scroll();
        rows_->Last();
        return *this;
    }
    RecSet &Skip(int32_t rows) override {
        Scroll();
        rows_->Skip(rows);
        return *this;
    }

private:
    void Advanced() {
        if (rows_->HasRow()) {
            ++position_;
        } else {
            pastEnd_ = true;
        }
    }

    // From here on the rows are read as a scrollable cursor: the query
    // again, in the reading connection's snapshot, moved to where the
    // forward cursor stood.
    void Scroll() {
        if (!streaming_ || !reader_)
            return;
        auto rows = std::make_unique<ODBCIterator>(&db_, *reader_, query_.c_str(), RecSetCursor::Scrollable);
        if (pastEnd_) {
            rows->Last();
            if (rows->HasRow())
                rows->Next();
        } else if (position_ > 1) {
            rows->MoveTo(position_);
        }
        rows->ReadNumbersAsStored(numbersAsStored_);
        rows_ = std::move(rows);
        streaming_ = false;
        VTRACE(Detail, "query on %s read again to scroll: %s", db_.GetName().c_str(), query_.c_str());
    }

    void CloseReader() noexcept {
        rows_->Close();
        if (reader_)
            EndRead(std::move(reader_), file_, readers_);
    }

    OdbcDb &db_;
    std::string query_;
    std::unique_ptr<CDBC> reader_;
    std::string file_;  // the database file reader_ has open
    Ptr<StreamingReaders> readers_;
    std::unique_ptr<ODBCIterator> rows_;
    bool streaming_ = true;
    bool numbersAsStored_ = false;
    // The forward cursor's row (1-based; 0 before the first), and whether
    // it ran past the last.
    int64_t position_ = 0;
    bool pastEnd_ = false;
};

}  // namespace

StreamingReaders::StreamingReaders() = default;
StreamingReaders::~StreamingReaders() { Close(); }

std::unique_ptr<CDBC> StreamingReaders::Take(std::string &file) {
    file = file_;
    return std::move(idle_);
}

void StreamingReaders::GiveBack(std::unique_ptr<CDBC> connection, std::string file) {
    if (closed_)
        return;
    idle_ = std::move(connection);
    file_ = std::move(file);
}

void StreamingReaders::Close() noexcept {
    OdbcLockGuard lock;
    closed_ = true;
    idle_.reset();
}

std::unique_ptr<RecSet> OpenStreamingQuery(OdbcDb &db, const std::string &query, const Ptr<StreamingReaders> &readers) {
    try {
        // No other statement of the process runs from the check of the
        // shared connection until the reading connection's snapshot is
        // taken at its first row.
        OdbcLockGuard lock;
        CDBC &shared = db.Connection();
        if (shared.GetDialect().Kind() != DialectKind::Sqlite)
            return nullptr;
        const std::string file = StreamableFile(db, shared);
        if (file.empty())
            return nullptr;
        std::string readerFile;
        std::unique_ptr<CDBC> reader = readers->Take(readerFile);
        if (!reader) {
            SQLRETURN code = SQL_SUCCESS;
            std::string text;
            reader = CDBC::Connect(VdbMgr::OdbcEnvironment(), db.GetName(), code, text,
                                   DialectStreamingAttributes(db.GetName()));
            if (!reader) {
                VTRACE(Event, "no reading connection to %s: %s", db.GetName().c_str(), text.c_str());
                return nullptr;
            }
            // The reader only reads: a statement that writes (an INSERT ...
            // RETURNING sent as a query) fails here and runs on the script's
            // own connection, instead of being rolled back with the read.
            if (!Run(*reader, "PRAGMA query_only = ON"))
                return nullptr;
            const auto main = FirstRow(*reader, kMainFileSql, 1);
            readerFile = main ? (*main)[0] : std::string();
        }
        if (readerFile != file || !Run(*reader, "BEGIN"))
            return nullptr;
        std::unique_ptr<ODBCIterator> rows;
        try {
            rows = std::make_unique<ODBCIterator>(&db, *reader, query.c_str(), RecSetCursor::ForwardOnly);
        } catch (const std::exception &e) {
            VTRACE(Event, "query on %s read whole: %s", db.GetName().c_str(), e.what());
        }
        if (!rows || !DeclaredColumnsOnly(*rows)) {
            rows.reset();
            EndRead(std::move(reader), readerFile, readers);
            return nullptr;
        }
        return std::make_unique<StreamingRecSet>(db, query, std::move(reader), readerFile, readers, std::move(rows));
    } catch (const std::exception &e) {
        VTRACE(Event, "query on %s read whole: %s", db.GetName().c_str(), e.what());
        return nullptr;
    }
}
