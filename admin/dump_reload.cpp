#include "admin/dump_reload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "admin/db_edit_window.h"
#include "admin/dump_format.h"
#include "admin/dump_rows.h"
#include "admin/tool_settings.h"
#include "core/str_printf.h"
#include "core/string_less.h"
#include "core/win_helpers.h"
#include "db/db_info.h"
#include "db/db_table.h"
#include "db/dialect.h"
#include "db/deferred_inserts.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"
#include "db/rrid.h"
#include "db/sql_types.h"
#include "db/sqlite_file.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "posting/fire_triggers.h"
#include "posting/post_record.h"
#include "trace_net/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Status lines are painted at once, which costs far more than posting a
// record: progress shows at most this often, and always at the end.
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
constexpr size_t kDumpWriteBytes = size_t(256) << 10;

uint64_t MillisecondsSince(Clock::time_point start) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string ErrnoText(int error) { return std::strerror(error); }

struct FileCloser {
    void operator()(std::FILE *f) const noexcept {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for writing with mode 0600 (truncated or appended).
File OpenPrivate(const std::string &path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, append ? "a" : "w");
    if (!f)
        ::close(fd);
    return File(f);
}

std::string BaseName(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? std::string("reload") : name;
}

// Dumps of the older form wrote display texts: digit groups in exact
// numerics and "col=&" for NULL. New dumps never write either, so both
// are undone only where they cannot be a value of the column.
void FixOlderForm(FieldStrRecord &record, const FieldList &fields) {
    for (FieldStrValue &pair : record) {
        const Field *column = fields.Find(pair.NameRef());
        if (!column || pair.IsNull() || pair.BindType() || !OlderFormChanges(pair.Value(), column->SqlType()))
            continue;
        if (pair.Length() == 0) {
            pair.BorrowValue(nullptr, 0);
            continue;
        }
        std::string text(pair.Value());
        UngroupDigits(text);
        Blob owned;
        owned.CopyFrom(text.data(), text.size());
        pair.SetOwnedValue(std::move(owned));
    }
}

// Pairs that carry their value's storage class in their name: the name
// loses it and the value gets the class's bytes and binding.
void TakeValueClasses(FieldStrRecord &record) {
    for (FieldStrValue &pair : record) {
        if (pair.NameRef().find(':') == std::string::npos)
            continue;
        std::string name = pair.NameRef();
        const DumpValueClass valueClass = TakeDumpValueClass(name);
        if (valueClass == DumpValueClass::None)
            continue;
        pair.SetName(std::move(name));
        ApplyDumpValueClass(pair, valueClass);
    }
}

// The reload posts its records in batches, each one transaction: at most
// this many records, this many bytes of record text, or this long, so a
// batch holds the write lock of a SQLite database only briefly.
constexpr size_t kBatchRecords = 1000;
constexpr size_t kBatchBytes = size_t(8) << 20;
constexpr auto kBatchInterval = std::chrono::milliseconds(200);

// A record read from the dump, kept as its text until its batch commits
// so it can be posted again when the batch is rolled back.
struct PendingRecord {
    uint64_t number = 0;
    std::string text;
    InsertInfo locator;  // as posted (with the key it drew)
};

// How many records the next batches take. After a record failed inside a
// batch, the records before it go again as one batch and the failed one
// then alone; after a failed commit each record of the batch goes alone.
// Batches run without the driver's statement rollback, except for a record
// posted alone after its batch alone made it fail (see FailedForTheBatch).
class BatchPlan {
public:
    void Next(size_t records) { next_ = records; }
    // Batches send each row at once, so a failure is met by the record
    // that caused it (after a batch whose rows went late failed), until a
    // batch of full size commits: a run of failing records (those already
    // there, in a reload run again) costs no batch of late rows each.
    void SendAtOnce() { atOnce_ = true; }
    void Committed() {
        if (limit_ >= kBatchRecords)
            atOnce_ = false;
    }
    void PostAlone(size_t records) { alone_ = records; }
    // Record `number` goes alone, in a batch with statement rollback.
    void PostAloneWithStatementRollback(uint64_t number) { safe_ = number; }
    bool GoesAloneWithStatementRollback(uint64_t number) const noexcept { return safe_ && *safe_ == number; }
    // A batch begins with record `number`: its limit and kind.
    void Begin(uint64_t number) {
        statementRollback_ = false;
        if (GoesAloneWithStatementRollback(number)) {
            safe_.reset();
            limit_ = 1;
            statementRollback_ = true;
        } else if (alone_ > 0) {
            --alone_;
            limit_ = 1;
        } else {
            limit_ = next_;
            next_ = kBatchRecords;
        }
        defers_ = limit_ > 1 && !statementRollback_ && !atOnce_;
    }
    size_t Limit() const noexcept { return limit_; }
    bool StatementRollback() const noexcept { return statementRollback_; }
    // The batch's inserts may go to the server together, in arrays.
    bool DefersInserts() const noexcept { return defers_; }

private:
    size_t next_ = kBatchRecords;
    size_t alone_ = 0;
    std::optional<uint64_t> safe_;
    size_t limit_ = kBatchRecords;
    bool statementRollback_ = false;
    bool atOnce_ = false;
    bool defers_ = false;
};

// A record failed in a batch without statement rollback for a reason that
// the batch alone gave it, if FailuresWithoutStatementRollback() moved
// while it was posted: a statement that the driver's statement rollback
// would have let be tried again (a lock wait, a deadlock, a serialization
// failure), or one refused because an earlier failure that the record's
// own work let pass had aborted the transaction. It may have failed in
// trigger work in another database, and as a script's error. Posted alone
// with statement rollback everywhere, such a record fares as in a reload
// posting each record alone.
bool FailedForTheBatch(const BatchPlan &plan, uint64_t failuresBefore) {
    return !plan.StatementRollback() && FailuresWithoutStatementRollback() != failuresBefore;
}

// Ends a batch uncommitted. Its trigger rows are gone with it: lists the
// trigger cache read inside the batch are read again.
void RollBack(std::unique_ptr<PostingBatch> &batch) {
    batch.reset();
    ClearTriggerCache();
}

// Leaves the trigger cache and the registry of open databases empty and
// the keep-open switch off however the reload ends.
class ReloadScope {
public:
    ReloadScope() {
        ClearTriggerCache();
        CloseAllDatabases();
        KeepPostingTables(true);
    }
    ~ReloadScope() {
        try {
            KeepPostingTables(false);
            ClearTriggerCache();
            CloseAllDatabases();
        } catch (...) {
            VTRACE(Error, "reload clean-up failed");
        }
        // A connection still held elsewhere gets back the driver's
        // statement rollback, at once or when nothing is open on it.
        for (const std::string &database : batched_) {
            try {
                if (Dbc *dbc = Dbc::Find(database))
                    dbc->SetStatementRollback(true, true);
            } catch (const std::exception &e) {
                VTRACE(Error, "reload clean-up of %s: %s", database.c_str(), e.what());
            }
        }
        SetKeepDatabasesOpen(false);
    }
    void Batched(const std::string &database) { batched_.insert(database); }
    // Every database but `database` gets the statement rollback back.
    void RestoreStatementRollbackBut(const std::string &database) {
        for (const std::string &other : batched_)
            if (!NameEquals(other, database))
                PostingBatch::RestoreStatementRollback(other);
    }

private:
    std::set<std::string, StringILess> batched_;
};

// Reloaded records keep their keys, and those of this site may lie above
// the counter of the database they go to: the id table is not dumped, and
// the target may have drawn keys of its own. Its counter is rebuilt above
// them before the reload draws a key there and at the reload's end, so a
// new key never repeats a reloaded one.
class ReloadedKeys {
public:
    void Posted(const InsertInfo &loc) {
        uint32_t site = 0, block = 0;
        uint16_t sequence = 0;
        if (!RRID::Decode(loc.GetRecordKey(), site, block, sequence) || site != (RRID::SiteNumber() & 0xFFFFFF))
            return;
        RRID cached;
        // The cached block was reserved from the counter, which is at least
        // that block: a key below it can never be drawn again.
        if (RRID::CachedFor(loc.GetDatabaseName(), cached) && block < cached.block)
            return;
        stale_[loc.GetDatabaseName()] = true;
    }
    bool NeedsRebuild(const std::string &database) const {
        auto it = stale_.find(database);
        return it != stale_.end() && it->second;
    }
    void BeforeDrawing(const std::string &database) {
        if (!NeedsRebuild(database))
            return;
        auto it = stale_.find(database);
        Ptr<OdbcDb> db = OpenDatabase(database);
        RRID::RebuildFromDb(*db);
        it->second = false;
    }
    // The databases whose counter still lies below a reloaded key.
    std::vector<std::string> Stale() const {
        std::vector<std::string> out;
        for (const auto &[name, stale] : stale_)
            if (stale)
                out.push_back(name);
        return out;
    }

private:
    std::map<std::string, bool, StringILess> stale_;
};

// A connection of the dump's own to data source dsn, with streaming reads.
std::unique_ptr<CDBC> ConnectForDump(const std::string &dsn) {
    SQLRETURN code = SQL_SUCCESS;
    std::string text;
    std::unique_ptr<CDBC> connection =
        CDBC::Connect(VdbMgr::OdbcEnvironment(), dsn, code, text, DialectStreamingAttributes(dsn));
    if (!connection)
        VTHROW(ExceptOdbcDb(code, "Cannot connect to " + dsn + " for the dump: " + text));
    return connection;
}

// The file of the SQLite database that `connection` has open as "main",
// or empty where it has none (a temporary or in-memory database) or the
// driver does not say.
std::string SqliteMainFile(CDBC &connection) {
    std::unique_ptr<CSTMT> st = CSTMT::Create(connection);
    if (!OdbcSucceeded(st->ExecDirect("PRAGMA database_list")))
        return {};
    constexpr SQLUSMALLINT kNameColumn = 2, kFileColumn = 3;
    while (OdbcSucceeded(st->Fetch())) {
        char name[16] = {};
        SQLLEN nameLength = 0;
        if (!OdbcSucceeded(st->GetData(kNameColumn, SQL_C_CHAR, name, sizeof name, &nameLength)) ||
            std::string_view(name) != "main")
            continue;
        std::string file(4096, '\0');
        SQLLEN length = 0;
        const SQLRETURN rc = st->GetData(kFileColumn, SQL_C_CHAR, file.data(), SQLLEN(file.size()), &length);
        if (rc != SQL_SUCCESS || length <= 0 || size_t(length) >= file.size())
            return {};
        file.resize(size_t(length));
        return file;
    }
    return {};
}

// The database file of the dump's SQLite connection opened through the
// library, or null where it cannot be (the rows are read through the
// driver then). Reads wait for a writer as long as the driver's do: the
// driver waits about twice its Timeout.
std::unique_ptr<SqliteFile> OpenDumpedFile(CDBC &connection, const std::string &dsn) {
    if (connection.GetDialect().Kind() != DialectKind::Sqlite)
        return nullptr;
    const std::string path = SqliteMainFile(connection);
    if (path.empty())
        return nullptr;
    std::string why;
    return SqliteFile::OpenReadOnly(path, 2 * SqliteDriverTimeoutMs(dsn), why);
}

// Line breaks of driver messages become blanks: a status line is one line,
// and a log line that held one would read as two.
std::string FoldLineBreaks(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// The reload log: every line goes to the file in one write, so a reload
// killed part way leaves whole lines. A log that cannot be opened or
// written leaves the reload going without one.
class ReloadLog {
public:
    explicit ReloadLog(const std::string &path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~ReloadLog() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReloadLog(const ReloadLog &) = delete;
    ReloadLog &operator=(const ReloadLog &) = delete;

    bool IsOpen() const noexcept { return fd_ >= 0; }
    void Line(const std::string &text) {
        if (fd_ < 0)
            return;
        std::string line = FoldLineBreaks(text);
        line += '\n';
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                VTRACE(Error, "the reload log cannot be written: %s", ErrnoText(errno).c_str());
                ::close(fd_);
                fd_ = -1;
                return;
            }
            done += size_t(n);
        }
    }

private:
    int fd_;
};

// A record that failed because its key (or another unique value) is in
// the table already: a reload run a second time, or after a kill.
bool IsDuplicateKey(const ExceptOdbcDb &e) {
    const std::string_view state = e.SqlState();
    if (state == "23505")  // PostgreSQL's unique violation
        return true;
    // SQLite: constraint failure (native 19) naming a unique index or key.
    const std::string_view message = e.Message();
    return e.NativeError() == 19 && (message.find("UNIQUE") != std::string_view::npos ||
                                     message.find("PRIMARY KEY") != std::string_view::npos);
}

// A dump begins, after filler, with a name=value pair and holds no zero
// byte; anything else (a picture, a spreadsheet, a text of another kind)
// is refused before a record is posted. The stream is left at its start.
void RefuseWhatIsNoDump(std::FILE *in, const std::string &path) {
    char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, in);
    if (std::ferror(in))
        VTHROW(xmsg("Cannot read the dump file " + path + ": " + ErrnoText(errno)));
    std::rewind(in);
    const std::string_view text(head, n);
    const size_t begin = text.find_first_not_of(kFieldStrFiller);
    if (begin == std::string_view::npos)
        return;  // empty, or filler only: a dump of empty tables
    if (text.find('\0') != std::string_view::npos)
        VTHROW(xmsg(path + " is not a dump file: it holds zero bytes."));
    const size_t eq = text.find('=', begin);
    bool pair = eq != std::string_view::npos && eq > begin;
    for (size_t i = begin; pair && i < eq; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        pair = c > 0x20 && c != 0x7F && c != '&';
    }
    if (!pair)
        VTHROW(xmsg(path + " is not a dump file: it does not begin with a name=value pair."));
}

const char *ReasonOf(DumpRecordReader::Result r) {
    switch (r) {
    case DumpRecordReader::Result::TooLong: return "the record is longer than the reload takes";
    case DumpRecordReader::Result::ZeroByte: return "the record holds a zero byte";
    case DumpRecordReader::Result::Truncated: return "the file ends inside the record";
    default: return "";
    }
}

}  // namespace

std::string ReloadLogPath(const std::string &dumpPath) {
    return UserConfigDirectory() + BaseName(dumpPath) + ".log";
}

std::string DefaultDumpPath(const std::string &dsn) { return UserConfigDirectory() + dsn + ".dmp"; }

DumpSummary DumpDataSource(WindowLayer *status, const std::string &dsn, const std::string &path, DumpRows rowsWay) {
    DumpSummary summary;
    const std::string tmp = path + ".tmp";
    File out = OpenPrivate(tmp, false);
    if (!out)
        VTHROW(xmsg("Cannot create the dump file " + path + ": " + ErrnoText(errno)));
    // The dump gathers its records itself and writes them in large blocks.
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    try {
        DbEditWindow::SetStatusText(status, "Dumping to %s", path.c_str());
        DbInfo info(dsn.c_str());
        OdbcDb db(dsn);
        // The rows are read on a connection of the dump's own that asks the
        // driver to stream them, whatever the data source says: a table of
        // millions of rows then takes the memory of one row or one batch.
        std::unique_ptr<CDBC> reading = ConnectForDump(dsn);
        // On SQLite the rows come faster from the database file itself.
        const std::unique_ptr<SqliteFile> file =
            rowsWay == DumpRows::Fastest ? OpenDumpedFile(*reading, dsn) : nullptr;
        // Records gather in one buffer that goes to the file in large writes.
        std::string records;
        records.reserve(kDumpWriteBytes + kDumpWriteBytes / 4);
        off_t written = 0;
        auto write = [&] {
            if (std::fwrite(records.data(), 1, records.size(), out.get()) != records.size())
                VTHROW(xmsg("Cannot write the dump file " + path + ": " + ErrnoText(errno)));
            // The disk starts on each block at once, so the closing fsync
            // waits for the last few only. A refusal costs no data: the
            // fsync still writes everything.
            ::sync_file_range(::fileno(out.get()), written, off_t(records.size()), SYNC_FILE_RANGE_WRITE);
            written += off_t(records.size());
            records.clear();
        };
        // The trigger table goes first: its rows are back before the
        // records whose postings fire them when the dump is reloaded.
        std::stable_partition(info.Tables().begin(), info.Tables().end(), [](const Ptr<TableBaseInfo> &t) {
            return t && NameEquals(t->name, kTriggerTableName);
        });
        for (const Ptr<TableBaseInfo> &t : info.Tables()) {
            // The id table is left out: reloaded next to a live counter it
            // would add a second counter row, and a fresh database rebuilds
            // its counter above the reloaded keys on the first new key.
            if (!t || t->Kind() != TableBaseInfo::kTable || NameEquals(t->name, kIdTableName))
                continue;
            DbEditWindow::SetStatusText(status, "Dumping table %s", t->name.c_str());
            int32_t rowCount = 0;
            {
                DbTable table(db, t->name.c_str());
                rowCount = table.RowCount();
            }
            DumpTableReader rows(*reading, t->name, file.get());
            auto lastStatus = Clock::now();
            for (size_t before = records.size(); rows.AppendNext(records, dsn); before = records.size()) {
                summary.bytes += records.size() - before;
                ++summary.records;
                if (records.size() >= kDumpWriteBytes)
                    write();
                if (status && Clock::now() - lastStatus >= kStatusInterval) {
                    lastStatus = Clock::now();
                    DbEditWindow::SetStatusText(status, "Dumping table %s: row %llu of %ld", t->name.c_str(),
                                                (unsigned long long)rows.Rows(), long(rowCount));
                }
            }
            DbEditWindow::SetStatusText(status, "Dumped table %s: %llu rows", t->name.c_str(),
                                        (unsigned long long)rows.Rows());
            ++summary.tables;
            summary.tablesFromFile += rows.FromFile() ? 1 : 0;
        }
        write();
        if (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0)
            VTHROW(xmsg("Cannot write the dump file " + path + ": " + ErrnoText(errno)));
        std::FILE *f = out.release();
        if (std::fclose(f) != 0)
            VTHROW(xmsg("Cannot write the dump file " + path + ": " + ErrnoText(errno)));
        if (std::rename(tmp.c_str(), path.c_str()) != 0)
            VTHROW(xmsg("Cannot replace the dump file " + path + ": " + ErrnoText(errno)));
    } catch (...) {
        out.reset();
        ::unlink(tmp.c_str());
        DbEditWindow::SetStatusText(status, "Dump of %s failed", dsn.c_str());
        throw;
    }
    DbEditWindow::SetStatusText(status, "Dump done: %llu records of %llu tables of %s, into %s",
                                (unsigned long long)summary.records, (unsigned long long)summary.tables, dsn.c_str(),
                                path.c_str());
    return summary;
}

ReloadSummary ReloadDump(WindowLayer *status, const std::string &path, size_t maxRecordBytes,
                         const std::function<bool()> &stopRequested) {
    ReloadSummary summary;
    summary.logPath = ReloadLogPath(path);
    TracePrintf("Reload of %s", path.c_str());
    File in(std::fopen(path.c_str(), "rb"));
    if (!in)
        VTHROW(xmsg("Cannot read the dump file " + path + ": " + ErrnoText(errno)));
    std::setvbuf(in.get(), nullptr, _IOFBF, 1 << 20);
    struct stat st {};
    if (::fstat(::fileno(in.get()), &st) == 0)
        summary.fileSize = uint64_t(st.st_size);
    ReloadLog log(summary.logPath);

    ReloadScope scope;
    if (NameEquals(ReadToolSetting(kKeepOpenKey, "yes"), "yes"))
        SetKeepDatabasesOpen(true);
    log.Line("Reload of " + path);

    const auto start = Clock::now();
    auto lastStatus = start - kStatusInterval;
    ReloadProgress progress;
    progress.fileSize = summary.fileSize;
    std::string lastFailure;
    InsertInfo last;
    ReloadedKeys keys;

    auto showProgress = [&](bool force) {
        if (!status || (!force && Clock::now() - lastStatus < kStatusInterval))
            return;
        lastStatus = Clock::now();
        progress.elapsedMs = MillisecondsSince(start);
        DbEditWindow::SetStatusText(
            status, "Failed %llu, %u%% read, %llu s left, posted %llu in %llu s (%llu/s), last %s %s %s%s%s",
            (unsigned long long)progress.failed, progress.Percent(), (unsigned long long)progress.RemainingSeconds(),
            (unsigned long long)progress.posted, (unsigned long long)progress.ElapsedSeconds(),
            (unsigned long long)progress.PostedPerSecond(), last.Body().databaseName, last.Body().tableName,
            last.Body().recordKey, lastFailure.empty() ? "" : "; ", lastFailure.c_str());
    };
    // Each failure goes to the log at once; the status line shows it with
    // the progress, as often as progress shows, so a run of failures cannot
    // hold the reload up with repaints.
    auto fail = [&](uint64_t number, const InsertInfo &where, const std::string &why, bool present) {
        if (present)
            ++summary.present;
        else
            ++progress.failed;
        lastFailure = FoldLineBreaks(StrPrintf("record %llu failed: ", (unsigned long long)number) + why);
        DebugPrintf("reload: %s\n", lastFailure.c_str());
        log.Line(StrPrintf("record %llu (database '%s', table '%s', key '%s')%s: ", (unsigned long long)number,
                           where.Body().databaseName, where.Body().tableName, where.Body().recordKey,
                           present ? ", already present" : "") +
                 why);
        showProgress(false);
    };
    auto outcome = [&](const char *how) {
        progress.elapsedMs = MillisecondsSince(start);
        // The counts first: a long path must not push them off the line.
        const std::string text = StrPrintf(
            "Reload %s: %llu posted, %llu already present, %llu failed in %llu s (%llu/s), from %s", how,
            (unsigned long long)progress.posted, (unsigned long long)summary.present,
            (unsigned long long)progress.failed, (unsigned long long)progress.ElapsedSeconds(),
            (unsigned long long)progress.PostedPerSecond(), path.c_str());
        log.Line(text);
        const bool seeLog = (progress.failed || summary.present) && log.IsOpen();
        DbEditWindow::SetStatusText(status, "%s%s%s", text.c_str(), seeLog ? "; see " : "",
                                    seeLog ? summary.logPath.c_str() : "");
    };

    try {
        RefuseWhatIsNoDump(in.get(), path);
        DumpRecordReader reader(in.get(), maxRecordBytes);
        // The records posted in the open batch, counted once it commits.
        std::vector<PendingRecord> batch;
        size_t batchBytes = 0;
        std::unique_ptr<PostingBatch> open;
        Clock::time_point batchStart;
        BatchPlan plan;
        // Records to post again, before the file is read on.
        std::deque<PendingRecord> again;

        auto requeue = [&](std::vector<PendingRecord> &records) {
            for (auto it = records.rbegin(); it != records.rend(); ++it)
                again.push_front(std::move(*it));
            records.clear();
            batchBytes = 0;
        };
        // Commits the open batch and counts its records posted. A failed
        // commit stored none of them: each is posted again on its own.
        // Answers how many records it put back to be posted again.
        auto commitBatch = [&]() -> size_t {
            if (!open)
                return 0;
            const uint64_t failures = FailuresWithoutStatementRollback();
            const uint64_t heldFailures = HeldBackRowFailures();
            try {
                open->Commit();
            } catch (const xmsg &e) {
                const bool forTheBatch = FailedForTheBatch(plan, failures);
                RollBack(open);
                // Rows sent late failed, with the driver's word for the
                // whole array: the batch goes again with each row sent at
                // once, and a failing record then meets its own reason.
                if (HeldBackRowFailures() != heldFailures) {
                    const size_t n = batch.size();
                    plan.Next(n);
                    plan.SendAtOnce();
                    requeue(batch);
                    return n;
                }
                if (batch.size() == 1 && forTheBatch) {
                    plan.PostAloneWithStatementRollback(batch.front().number);
                    requeue(batch);
                    return 1;
                }
                if (batch.size() == 1) {
                    const auto *odbc = dynamic_cast<const ExceptOdbcDb *>(&e);
                    last = InsertInfo();
                    fail(batch.front().number, batch.front().locator, e.why(), odbc && IsDuplicateKey(*odbc));
                    batch.clear();
                    batchBytes = 0;
                    return 0;
                }
                const size_t n = batch.size();
                plan.PostAlone(n);
                requeue(batch);
                return n;
            }
            open.reset();
            plan.Committed();
            for (const PendingRecord &p : batch) {
                ++progress.posted;
                last = p.locator;
                VTRACE(Detail, "reload %llu %s %s %s", (unsigned long long)p.number, p.locator.Body().databaseName,
                       p.locator.Body().tableName, p.locator.Body().recordKey);
            }
            batch.clear();
            batchBytes = 0;
            showProgress(false);
            return 0;
        };
        auto post = [&](PendingRecord p) {
            FieldStrRecord record;
            ParseFieldStrValues(p.text.c_str(), record);
            InsertInfo locator;
            // Set while the posting runs: its failure may be one of the
            // batch's alone, and its text is still here to post it again.
            bool posting = false;
            uint64_t begun = 0, committed = 0, failures = 0, heldFailures = 0;
            try {
                TakeLocatorFields(record, locator);
                TakeValueClasses(record);
                if (NameEquals(locator.GetTableName(), kIdTableName))
                    VTHROW(ExceptDb(-1, "The id table is not reloaded: its counter is rebuilt from the keys."));
                const bool keyGiven = *locator.Body().recordKey != '\0';
                // A batch holds the records of one database; a counter is
                // rebuilt in a transaction of its own, outside any batch.
                // A record without a database name is refused by the posting.
                const bool named = *locator.Body().databaseName != '\0';
                if (open && named && (!NameEquals(open->Database(), locator.GetDatabaseName()) ||
                             (!keyGiven && keys.NeedsRebuild(locator.GetDatabaseName())) ||
                             plan.GoesAloneWithStatementRollback(p.number))) {
                    // A failed commit: this record follows those posted again.
                    if (const size_t n = commitBatch()) {
                        again.insert(again.begin() + std::ptrdiff_t(n), std::move(p));
                        return;
                    }
                }
                if (!keyGiven)
                    keys.BeforeDrawing(locator.GetDatabaseName());
                if (!open && named) {
                    plan.Begin(p.number);
                    // A record that failed for its batch alone may have
                    // failed in trigger work in another database.
                    if (plan.StatementRollback())
                        scope.RestoreStatementRollbackBut(locator.GetDatabaseName());
                    else
                        scope.Batched(locator.GetDatabaseName());
                    open = std::make_unique<PostingBatch>(locator.GetDatabaseName(), plan.StatementRollback(),
                                                          plan.DefersInserts());
                    batchStart = Clock::now();
                }
                begun = TransactionsBegun();
                committed = TransactionsCommitted();
                failures = FailuresWithoutStatementRollback();
                heldFailures = HeldBackRowFailures();
                posting = true;
                PostInsert(record, true, locator, FixOlderForm, UnderscoreFields::Columns);
                posting = false;
                // Work of its triggers in another database committed on its
                // own: the batch ends here, so a replay never repeats it.
                const bool outside = TransactionsBegun() != begun;
                // A key the posting drew came from the counter and lies
                // below it; taken for a reloaded one, it would make every
                // record without a key rebuild the counter and use up a
                // block of its own.
                if (keyGiven)
                    keys.Posted(locator);
                p.locator = locator;
                batchBytes += p.text.size();
                batch.push_back(std::move(p));
                if (outside || batch.size() >= plan.Limit() || batchBytes >= kBatchBytes ||
                    Clock::now() - batchStart >= kBatchInterval)
                    commitBatch();
            } catch (const xmsg &e) {
                // ExceptDb and the refusals of the layers below. Refused
                // before it reached the database, the record leaves the
                // batch as it was; otherwise the batch is rolled back with
                // all of this record's work, and the records before it are
                // posted again as a batch of their own. This one is counted
                // failed now and not tried again: alone it would fail the
                // same way. One that failed for the batch alone is posted
                // again alone after them, unless its triggers committed
                // work in another database, which must not be done twice.
                // Rows sent late failed, this record's or those before it
                // (always before its triggers ran): the batch and this
                // record go again, each row sent at once.
                if (posting && HeldBackRowFailures() != heldFailures && TransactionsCommitted() == committed) {
                    if (open)
                        RollBack(open);
                    batch.push_back(std::move(p));
                    plan.Next(batch.size());
                    plan.SendAtOnce();
                    requeue(batch);
                    return;
                }
                const bool postAgain =
                    posting && FailedForTheBatch(plan, failures) && TransactionsCommitted() == committed;
                size_t before = 0;
                if (open && open->Doomed()) {
                    const bool deferred = open->DefersInserts();
                    RollBack(open);
                    if (!batch.empty()) {
                        before = batch.size();
                        plan.Next(batch.size());
                        // The failure may be one of their rows sent late.
                        if (deferred)
                            plan.SendAtOnce();
                        requeue(batch);
                    }
                }
                if (open && batch.empty())
                    open.reset();
                if (postAgain) {
                    VTRACE(Event, "reload %llu: posted again alone: %s", (unsigned long long)p.number,
                           e.why().c_str());
                    plan.PostAloneWithStatementRollback(p.number);
                    again.insert(again.begin() + std::ptrdiff_t(before), std::move(p));
                    return;
                }
                last = InsertInfo();
                const auto *odbc = dynamic_cast<const ExceptOdbcDb *>(&e);
                fail(p.number, locator, e.why(), odbc && IsDuplicateKey(*odbc));
            }
        };

        for (bool atEnd = false;;) {
            if (!again.empty()) {
                PendingRecord p = std::move(again.front());
                again.pop_front();
                post(std::move(p));
                continue;
            }
            // Between batches: nothing is half posted here.
            if (!open && stopRequested && stopRequested()) {
                summary.stopped = true;
                break;
            }
            if (atEnd) {
                commitBatch();
                if (again.empty())
                    break;
                continue;
            }
            const auto r = reader.Next();
            if (r == DumpRecordReader::Result::End) {
                atEnd = true;
                continue;
            }
            progress.bytesRead = reader.BytesRead();
            const uint64_t number = reader.RecordNumber();
            // A file that cannot be read (a folder, a failing disk) must not
            // end the reload as if it were done.
            if (r == DumpRecordReader::Result::ReadError)
                VTHROW(xmsg("Cannot read the dump file " + path + ": " + ErrnoText(errno)));
            if (r != DumpRecordReader::Result::Record) {
                last = InsertInfo();
                fail(number, last, ReasonOf(r), false);
                continue;
            }
            post(PendingRecord{number, reader.Text(), InsertInfo()});
            showProgress(false);
        }
        progress.bytesRead = reader.BytesRead();
    } catch (const std::exception &e) {
        log.Line(std::string("Reload stopped: ") + e.what());
        outcome("stopped");
        throw;
    } catch (...) {
        outcome("stopped");
        throw;
    }
    for (const std::string &database : keys.Stale()) {
        try {
            keys.BeforeDrawing(database);
        } catch (const xmsg &e) {
            // The records are posted; the operator must rebuild the counter
            // before new keys are drawn there.
            const std::string text = "the record-key counter of " + database +
                                     " lies below reloaded keys and could not be rebuilt: " + e.why();
            log.Line(text);
            DbEditWindow::SetStatusText(status, "Reload: %s", FoldLineBreaks(text).c_str());
            ++summary.counterFailures;
        }
    }
    showProgress(true);
    summary.posted = progress.posted;
    summary.failed = progress.failed;
    summary.bytesRead = progress.bytesRead;
    outcome(summary.stopped ? "stopped" : "done");
    return summary;
}
