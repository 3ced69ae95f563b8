#include "admin/dump_reload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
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
#include "db/data_source.h"
#include "db/db_table.h"
#include "db/dialect.h"
#include "db/deferred_inserts.h"
#include "db/except_db.h"
#include "db/field.h"
#include "db/odbc_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_handles.h"
#include "db/odbc_table.h"
#include "db/rrid.h"
#include "db/sql_types.h"
#include "db/sqlite_file.h"
#include "db/vdb_mgr.h"
#include "platform/xmsg.h"
#include "posting/fire_triggers.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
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

// A value the dump's own escaping never writes: a '%' without two
// hexadecimal digits after it. Taken as it stands it would store other
// bytes than the record meant. Raises naming the field.
void RefuseBrokenEscapes(const char *text) {
    const std::string_view record(text);
    for (size_t i = record.find('%'); i != std::string_view::npos; i = record.find('%', i + 1)) {
        unsigned char byte = 0;
        if (i + 2 < record.size() && DecodeHexPair(record[i + 1], record[i + 2], byte)) {
            i += 2;
            continue;
        }
        const size_t amp = record.rfind('&', i);
        std::string_view pair = record.substr(amp == std::string_view::npos ? 0 : amp + 1);
        pair = pair.substr(0, pair.find('&'));
        std::string name(pair.substr(0, pair.find('=')));
        name.erase(std::remove_if(name.begin(), name.end(),
                                  [](char c) { return std::strchr(kFieldStrFiller, c) != nullptr; }),
                   name.end());
        VTHROW(ExceptDb(-1, "The value of field '" + name +
                                "' holds a '%' without two hexadecimal digits after it, which no dump writes."));
    }
}

// Whether the pair at `at` (after filler) is named `field` (ignoring case).
bool PairNamed(std::string_view text, size_t at, std::string_view field) {
    const size_t name = text.find_first_not_of(kFieldStrFiller, at);
    if (name == std::string_view::npos || text.size() - name <= field.size() || text[name + field.size()] != '=')
        return false;
    for (size_t i = 0; i < field.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[name + i])) != std::tolower(static_cast<unsigned char>(field[i])))
            return false;
    return true;
}

// Where the record runs into the next one (its record end lost): the
// place of a second header, a pair naming the database followed by one
// naming the table, as the dump writes every record's first line; or
// npos. A column that happens to be named like the database field is no
// header.
size_t NextRecordInside(std::string_view text) {
    bool seen = false;
    for (size_t start = 0; start < text.size();) {
        const size_t amp = text.find('&', start);
        if (amp == std::string_view::npos)
            break;
        if (PairNamed(text, start, kDatabaseNameField)) {
            if (seen && PairNamed(text, amp + 1, kTableNameField))
                return start;
            seen = true;
        }
        start = amp + 1;
    }
    return std::string_view::npos;
}

// On a server, a value the dump carries as bytes (a SQLite blob) goes only
// into a binary column: elsewhere the server's refusal would not name the
// column. SQLite stores it in any column, as it was.
void FixOlderFormForServer(FieldStrRecord &record, const FieldList &fields) {
    for (const FieldStrValue &pair : record) {
        const Field *column = fields.Find(pair.NameRef());
        if (column && !pair.IsNull() && pair.BindType() == sqltype::LongVarBinary && !IsBinarySqlType(column->SqlType()))
            VTHROW(ExceptDb(-1, "Column " + column->Name() + " is of type " +
                                    (column->DriverTypeName().empty() ? std::string(SqlTypeName(column->SqlType()))
                                                                      : column->DriverTypeName()) +
                                    " and cannot take the bytes that the dump holds for it."));
    }
    FixOlderForm(record, fields);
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
    // Asked against what its table holds before it was posted, and what
    // that found; a record the reader could not take has its reason here.
    bool probed = false;
    int verdict = 0;  // a Stored
    const char *unread = nullptr;
    // Failed once on a unique value while the row holding it may have been
    // one of its own batch, rolled back with it: posted once more.
    bool uniqueAgain = false;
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
    // The counter of `database` lies above every key of the dump already.
    void Raised(const std::string &database) { raised_.insert(database); }
    void Posted(const InsertInfo &loc) {
        if (raised_.count(loc.GetDatabaseName()))
            return;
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
    std::set<std::string, StringILess> raised_;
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
    // A new log for this run; the log of the run before is kept as the
    // one older copy (<log>.1), any older one is gone.
    explicit ReloadLog(const std::string &path) : fd_(Open(path)) {}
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
    static int Open(const std::string &path) {
        if (::access(path.c_str(), F_OK) == 0)
            std::rename(path.c_str(), (path + ".1").c_str());
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    int fd_;
};

// Records found stored already, written to the log as runs of record
// numbers with their first and last key, not a line each.
class PresentRuns {
public:
    explicit PresentRuns(ReloadLog &log) : log_(log) {}
    ~PresentRuns() { Flush(); }
    void Add(uint64_t number, const std::string &key) {
        if (count_ && number != last_ + 1)
            Flush();
        if (!count_) {
            first_ = number;
            firstKey_ = key;
        }
        last_ = number;
        lastKey_ = key;
        ++count_;
    }
    void Flush() {
        if (!count_)
            return;
        log_.Line(first_ == last_
                      ? StrPrintf("record %llu (key '%s') already present", (unsigned long long)first_, firstKey_.c_str())
                      : StrPrintf("records %llu to %llu (keys '%s' to '%s') already present", (unsigned long long)first_,
                                  (unsigned long long)last_, firstKey_.c_str(), lastKey_.c_str()));
        count_ = 0;
    }

private:
    ReloadLog &log_;
    uint64_t first_ = 0, last_ = 0, count_ = 0;
    std::string firstKey_, lastKey_;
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
    // A dump of empty tables still holds nothing but what the tool wrote;
    // an empty file is none the tool writes, and reloads nothing.
    if (n == 0)
        VTHROW(xmsg(path + " is empty: there is nothing to reload."));
    if (begin == std::string_view::npos)
        return;  // filler only
    if (text.find('\0') != std::string_view::npos)
        VTHROW(xmsg(path + " is not a dump file: it holds a NUL byte."));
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
    case DumpRecordReader::Result::ZeroByte: return "the record holds a NUL byte";
    case DumpRecordReader::Result::Truncated: return "the file ends inside the record";
    default: return "";
    }
}

// The highest block among this site's keys that the dump's records carry,
// for each database they name: read in a pass of its own before the first
// record is posted, so the counters can be raised above the whole dump.
// The pass looks at two pairs of each record only, in large reads.
class KeyScan {
public:
    void Record(std::string_view text) {
        std::string database, key;
        bool haveDatabase = false, haveKey = false;
        for (size_t at = 0; at < text.size();) {
            const size_t amp = std::min(text.find('&', at), text.size());
            std::string_view pair = text.substr(at, amp - at);
            at = amp + 1;
            const size_t lead = pair.find_first_not_of(kFieldStrFiller);
            if (lead == std::string_view::npos)
                continue;
            pair.remove_prefix(lead);
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                continue;
            const std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (Is(name, kDatabaseNameField) && (!haveDatabase || PairNamed(text, at, kTableNameField))) {
                if (haveDatabase) {  // a record that ran into the next one
                    Take(database, key);
                    key.clear();
                    haveKey = false;
                }
                database = Decoded(value);
                haveDatabase = true;
            } else if (!haveKey && Is(name, kRecordKeyField)) {
                key = Decoded(value);
                haveKey = true;
            }
        }
        Take(database, key);
    }
    std::map<std::string, uint32_t, StringILess> &Highest() { return highest_; }

private:
    static bool Is(std::string_view name, std::string_view field) {
        if (name.size() != field.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(field[i])))
                return false;
        return true;
    }
    static std::string Decoded(std::string_view value) {
        std::string out;
        out.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            unsigned char byte = 0;
            if (value[i] == '+')
                out.push_back(' ');
            else if (value[i] == '%' && i + 2 < value.size() && DecodeHexPair(value[i + 1], value[i + 2], byte)) {
                out.push_back(char(byte));
                i += 2;
            } else
                out.push_back(value[i]);
        }
        return out;
    }
    void Take(const std::string &database, const std::string &key) {
        uint32_t keySite = 0, block = 0;
        uint16_t sequence = 0;
        if (database.empty() || !RRID::Decode(key, keySite, block, sequence) || keySite != site_)
            return;
        uint32_t &h = highest_[database];
        h = std::max(h, block);
    }
    const uint32_t site_ = RRID::SiteNumber() & 0xFFFFFF;
    std::map<std::string, uint32_t, StringILess> highest_;
};

std::map<std::string, uint32_t, StringILess> HighestBlocksOfTheDump(const std::string &path, size_t maxRecordBytes) {
    File in(std::fopen(path.c_str(), "rb"));
    if (!in)
        VTHROW(xmsg("Cannot read the dump file " + path + ": " + ErrnoText(errno)));
    KeyScan scan;
    std::vector<char> block(size_t(1) << 20);
    std::string pending;  // the start of a record that the last read cut
    bool tooLong = false;  // the record in hand is skipped, as the reader skips it
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n == 0)
            break;
        std::string_view chunk(block.data(), n);
        for (size_t end = chunk.find(kDumpRecordEndByte); end != std::string_view::npos;
             end = chunk.find(kDumpRecordEndByte)) {
            if (tooLong) {
                tooLong = false;
            } else if (pending.empty()) {
                scan.Record(chunk.substr(0, end));
            } else {
                pending.append(chunk.substr(0, end));
                scan.Record(pending);
            }
            pending.clear();
            chunk.remove_prefix(end + 1);
        }
        if (!tooLong)
            pending.append(chunk);
        if (pending.size() > maxRecordBytes) {
            pending.clear();
            pending.shrink_to_fit();
            tooLong = true;
        }
    }
    if (std::ferror(in.get()))
        VTHROW(xmsg("Cannot read the dump file " + path + ": " + ErrnoText(errno)));
    if (!tooLong)
        scan.Record(pending);
    return std::move(scan.Highest());
}

// What a table holds under a record that the reload is about to post.
enum class Stored {
    Absent,     // nothing: the record is posted
    Same,       // a row equal to the record: counted present, not posted
    Different,  // another row under the record's key: the record fails
};

// Records (all of one database and table) taken as the posting would take
// them, so their values are compared as they would be stored.
struct ParsedRecords {
    std::vector<std::string> keys;  // empty for a record without one
    std::vector<bool> usable;       // false where the posting would refuse it
};

// Which of the records the table holds already: a reload run again, or
// after a kill, meets those it posted before. Those with a key are asked
// in two selects for the whole group (which keys are stored, and which of
// them hold rows equal to the record); rows of the trigger table, which
// have no key, one by one. A record the posting would refuse is left to
// the posting. Raises what the selects raise.
// The rows of table whose record key is one of keys, by key (blanks at
// its end dropped).
std::map<std::string, FieldValueList> StoredRows(OdbcDb &db, const std::string &table, const Field &keyColumn,
                                                 const std::vector<std::string> &keys) {
    std::map<std::string, FieldValueList> rows;
    constexpr size_t kKeysPerSelect = 1000;
    for (size_t from = 0; from < keys.size(); from += kKeysPerSelect) {
        const size_t n = std::min(kKeysPerSelect, keys.size() - from);
        std::string sql = "SELECT * FROM " + QuoteSqlName(table) + " WHERE " + QuoteSqlName(keyColumn.Name()) + " IN (";
        FieldValueList parameters;
        for (size_t i = 0; i < n; ++i) {
            sql += i ? ", ?" : "?";
            parameters.Append(Ptr<FieldValueBase>(
                new FieldString(Field(keyColumn.Name().c_str(), sqltype::VarChar, 0, nullptr), keys[from + i])));
        }
        sql += ")";
        RecSet rs(db, sql.c_str(), &parameters);
        for (; rs.HasRow(); rs.Next()) {
            FieldValueList &row = rs.GetRow();
            for (const Ptr<FieldValueBase> &v : row) {
                if (!v || v->IsNull() || !NameEquals(v->GetField().Name(), keyColumn.Name()))
                    continue;
                std::string key = FieldValueDumpText(*v);
                key.erase(key.find_last_not_of(' ') + 1);
                rows[key] = row;
                break;
            }
        }
    }
    return rows;
}

// Whether every value the record gives (NULLs, which the insert leaves to
// the column, passed over) reads back from the row as the same text. An
// empty value is NULL in a column of numbers but an empty text in one of
// texts: against a stored value that is neither, the server's comparison
// decides. Values that carry a storage class are left to the server.
bool SameTexts(const FieldStrRecord &record, const FieldValueList &row) {
    for (const FieldStrValue &pair : record) {
        if (pair.IsNull())
            continue;
        if (pair.BindType())
            return false;
        const FieldValueBase *stored = nullptr;
        for (const Ptr<FieldValueBase> &v : row)
            if (v && NameEquals(v->GetField().Name(), pair.NameRef())) {
                stored = v.Get();
                break;
            }
        if (pair.Length() == 0) {
            if (stored && !stored->IsNull() && !FieldValueDumpText(*stored).empty())
                return false;
            continue;
        }
        if (!stored || stored->IsNull() || FieldValueDumpText(*stored) != pair.Value())
            return false;
    }
    return true;
}

// The tables the reload asks, each with its columns read once.
class ProbeTables {
public:
    struct Entry {
        Ptr<OdbcDb> db;
        std::unique_ptr<ODBCTable> table;
        std::string catalogueName;  // the table's name as the catalogue spells it
    };
    Entry &Get(const std::string &database, const std::string &tableName) {
        Entry &e = tables_[{database, tableName}];
        if (!e.table) {
            e.db = OpenDatabase(database);
            if (!FindCatalogueTable(*e.db, tableName, e.catalogueName))
                VTHROW(ExceptDb(-1, "There is no table '" + tableName + "' in database '" + database + "'."));
            e.table = std::make_unique<ODBCTable>(e.db.Get(), tableName.c_str());
            // As the posting takes a record: an empty text is an empty text.
            e.table->SetEmptyAsNull(false);
        }
        return e;
    }

private:
    struct Less {
        bool operator()(const std::pair<std::string, std::string> &a,
                        const std::pair<std::string, std::string> &b) const {
            StringILess less;
            return less(a.first, b.first) || (!less(b.first, a.first) && less(a.second, b.second));
        }
    };
    std::map<std::pair<std::string, std::string>, Entry, Less> tables_;
};

std::vector<Stored> ProbeStored(ProbeTables &tables, const std::string &database, const std::string &tableName,
                                std::vector<std::pair<FieldStrRecord *, const InsertInfo *>> records) {
    std::vector<Stored> out(records.size(), Stored::Absent);
    ProbeTables::Entry &entry = tables.Get(database, tableName);
    ODBCTable &table = *entry.table;
    const FieldList &fields = table.KnownColumns();
    const bool keyless = NameEquals(tableName, kTriggerTableName);
    ParsedRecords parsed;
    for (auto &[record, locator] : records) {
        bool usable = true;
        try {
            TakeValueClasses(*record);
            FixOlderForm(*record, fields);
            CheckRecordFields(*record, *locator, fields, UnderscoreFields::Columns);
        } catch (const xmsg &) {
            usable = false;
        }
        parsed.keys.push_back(usable ? locator->GetRecordKey() : std::string());
        parsed.usable.push_back(usable && (keyless || !parsed.keys.back().empty()));
    }
    const size_t count = records.size();
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i)
        if (parsed.usable[i] && !parsed.keys[i].empty())
            keys.push_back(parsed.keys[i]);
    // The stored rows under the keys, read in one select: where each value
    // the record gives reads back as the same text, the row is the record.
    // Other values (a number the column keeps at another scale, a date the
    // server writes its own way) are left to the server's comparison below.
    std::map<std::string, FieldValueList> rows;
    const Field *keyColumn = fields.Find(RecordKeyColumn);
    if (!keys.empty() && keyColumn)
        rows = StoredRows(*entry.db, entry.catalogueName, *keyColumn, keys);
    std::vector<const FieldStrRecord *> asked;
    std::vector<size_t> where;
    for (size_t i = 0; i < count; ++i) {
        if (!parsed.usable[i])
            continue;
        if (parsed.keys[i].empty()) {
            if (keyless) {
                asked.push_back(records[i].first);
                where.push_back(i);
            }
            continue;
        }
        auto row = rows.find(parsed.keys[i]);
        if (row == rows.end())
            continue;
        if (SameTexts(*records[i].first, row->second)) {
            out[i] = Stored::Same;
            continue;
        }
        asked.push_back(records[i].first);
        where.push_back(i);
    }
    if (asked.empty())
        return out;
    const std::vector<bool> held = table.HoldsRows(asked);
    for (size_t k = 0; k < asked.size(); ++k) {
        const size_t i = where[k];
        out[i] = held[k] ? Stored::Same : parsed.keys[i].empty() ? Stored::Absent : Stored::Different;
    }
    return out;
}

// A type name that goes into a cast as it stands: words, digits and a size.
bool PlainTypeName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '(' || c == ')' || c == ',';
    });
}

// A server's refusal of a value (a data exception) that does not say which
// column: each value of the record, other than a text, is cast alone to
// its column's type, and the first one the server refuses names the
// column. Empty where none is refused (or on SQLite, which refuses none).
std::string RefusedColumn(ProbeTables &tables, const InsertInfo &where, const std::string &text) {
    ProbeTables::Entry &entry = tables.Get(where.GetDatabaseName(), where.GetTableName());
    if (entry.db->GetDialect().Kind() == DialectKind::Sqlite)
        return {};
    FieldStrRecord record;
    ParseFieldStrValues(text.c_str(), record);
    InsertInfo locator;
    TakeLocatorFields(record, locator);
    const FieldList &fields = entry.table->KnownColumns();
    for (const FieldStrValue &pair : record) {
        const Field *column = fields.Find(pair.NameRef());
        if (!column || pair.IsNull() || pair.Length() == 0 || pair.BindType() || IsCharSqlType(column->SqlType()) ||
            IsBinarySqlType(column->SqlType()) || !PlainTypeName(column->DriverTypeName()))
            continue;
        FieldValueList parameters;
        parameters.Append(Ptr<FieldValueBase>(
            new FieldString(Field(column->Name().c_str(), sqltype::VarChar, 0, nullptr), std::string(pair.Value()))));
        try {
            RecSet rs(*entry.db, ("SELECT CAST(? AS " + column->DriverTypeName() + ")").c_str(), &parameters);
            rs.HasRow();
        } catch (const xmsg &) {
            return column->Name();
        }
    }
    return {};
}

// The reason of a record whose key the table holds for another row.
std::string HeldByAnotherRow(const InsertInfo &where) {
    return StrPrintf("the key '%s' is held by a different row of table %s in %s; the dumped record is not posted",
                     where.Body().recordKey, where.Body().tableName, where.Body().databaseName);
}

}  // namespace

std::string ReloadLogPath(const std::string &dumpPath) {
    // Beside the dump, named after its whole file name, so two dumps never
    // share a log; in the configuration folder where the dump's folder
    // takes no file, named apart by the dump's full path.
    const size_t slash = dumpPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : dumpPath.substr(0, slash + 1);
    if (::access(folder.c_str(), W_OK) == 0)
        return dumpPath + ".log";
    std::string full = dumpPath;
    if (char *real = ::realpath(dumpPath.c_str(), nullptr)) {
        full = real;
        std::free(real);
    }
    const unsigned long long apart = std::hash<std::string>()(full);
    return UserConfigDirectory() + BaseName(dumpPath) + StrPrintf("-%016llx", apart) + ".log";
}

std::string DefaultDumpPath(const std::string &dsn) { return UserConfigDirectory() + dsn + ".dmp"; }

DumpSummary DumpDataSource(WindowLayer *status, const std::string &dsn, const std::string &path, DumpRows rowsWay) {
    DumpSummary summary;
    // The driver would make a missing file anew, empty, and the dump would
    // write nothing over the older dump of the data source.
    const std::string databaseFile = SqliteDatabaseFileOf(dsn);
    const bool namesAFile = !databaseFile.empty() && databaseFile != ":memory:" && databaseFile.rfind("file:", 0) != 0;
    // A dump killed before it ended left its temporary file: it goes now.
    ::unlink((path + ".tmp").c_str());
    if (namesAFile && ::access(databaseFile.c_str(), F_OK) != 0) {
        DbEditWindow::SetStatusText(status, "Dump of %s failed", dsn.c_str());
        VTHROW(xmsg("The database file " + databaseFile + " of data source " + dsn + " does not exist: nothing dumped"));
    }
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
        if (summary.tables == 0)
            VTHROW(xmsg("The data source " + dsn + " holds no table: nothing dumped"));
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

namespace {

// The outcome line of a reload, for the log and the status line. The counts
// come first: a long path must not push them off the line.
std::string OutcomeText(const std::string &path, const char *how, const ReloadProgress &progress, uint64_t present) {
    return StrPrintf("Reload %s: %llu posted, %llu already present, %llu failed in %llu s (%llu/s), from %s", how,
                     (unsigned long long)progress.posted, (unsigned long long)present,
                     (unsigned long long)progress.failed, (unsigned long long)progress.ElapsedSeconds(),
                     (unsigned long long)progress.PostedPerSecond(), path.c_str());
}

// What a reload tells: the reload log, the status line, the counts.
// Each failure goes to the log at once; the status line shows it with the
// progress, as often as progress shows, so a run of failures cannot hold
// the reload up with repaints.
class ReloadReport {
public:
    ReloadReport(WindowLayer *status, const std::string &path, ReloadSummary &summary)
        : status_(status), path_(path), summary_(summary), log_(summary.logPath), presentRuns_(log_) {
        progress_.fileSize = summary.fileSize;
    }

    ReloadLog &Log() { return log_; }
    // A line of its own, after the runs of records present so far.
    void Line(const std::string &text) {
        presentRuns_.Flush();
        log_.Line(text);
    }
    ReloadProgress &Progress() { return progress_; }
    WindowLayer *Status() const { return status_; }

    void Show(bool force) {
        if (!status_ || (!force && Clock::now() - lastStatus_ < kStatusInterval))
            return;
        lastStatus_ = Clock::now();
        progress_.elapsedMs = MillisecondsSince(start_);
        DbEditWindow::SetStatusText(
            status_, "Failed %llu, %u%% read, %llu s left, posted %llu in %llu s (%llu/s), last %s %s %s%s%s",
            (unsigned long long)progress_.failed, progress_.Percent(), (unsigned long long)progress_.RemainingSeconds(),
            (unsigned long long)progress_.posted, (unsigned long long)progress_.ElapsedSeconds(),
            (unsigned long long)progress_.PostedPerSecond(), last_.Body().databaseName, last_.Body().tableName,
            last_.Body().recordKey, lastFailure_.empty() ? "" : "; ", lastFailure_.c_str());
    }
    void Posted(const InsertInfo &locator) {
        ++progress_.posted;
        last_ = locator;
    }
    void Fail(uint64_t number, const InsertInfo &where, const std::string &why) {
        ++progress_.failed;
        last_ = InsertInfo();
        lastFailure_ = FoldLineBreaks(StrPrintf("record %llu failed: ", (unsigned long long)number) + why);
        DebugPrintf("reload: %s\n", lastFailure_.c_str());
        Line(StrPrintf("record %llu (database '%s', table '%s', key '%s'): ", (unsigned long long)number,
                       where.Body().databaseName, where.Body().tableName, where.Body().recordKey) +
             why);
        Show(false);
    }
    // What the table holds under a record found stored already decides:
    // an equal row is the record itself, posted before; another row under
    // its key fails it.
    void Judge(uint64_t number, const InsertInfo &where, Stored stored, const std::string &why) {
        if (stored == Stored::Same) {
            ++summary_.present;
            presentRuns_.Add(number, where.GetRecordKey());
        } else {
            Fail(number, where, stored == Stored::Different ? HeldByAnotherRow(where) : why);
        }
    }
    void Outcome(const char *how) {
        progress_.elapsedMs = MillisecondsSince(start_);
        const std::string text = OutcomeText(path_, how, progress_, summary_.present);
        Line(text);
        const bool seeLog = (progress_.failed || summary_.present) && log_.IsOpen();
        DbEditWindow::SetStatusText(status_, "%s%s%s", text.c_str(), seeLog ? "; see " : "",
                                    seeLog ? summary_.logPath.c_str() : "");
    }

private:
    WindowLayer *status_;
    const std::string &path_;
    ReloadSummary &summary_;
    ReloadLog log_;
    PresentRuns presentRuns_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastStatus_ = start_ - kStatusInterval;
    ReloadProgress progress_;
    std::string lastFailure_;
    InsertInfo last_;
};

// Before the first record, every database the dump names gets its counter
// above the dump's keys: no posting made meanwhile, by this reload or
// another process, draws a key that a record still to come carries.
void RaiseCounters(const std::string &path, size_t maxRecordBytes, ReloadedKeys &keys, ReloadLog &log) {
    for (const auto &[database, block] : HighestBlocksOfTheDump(path, maxRecordBytes)) {
        try {
            Ptr<OdbcDb> db = OpenDatabase(database);
            RRID::RaiseCounterTo(*db, block);
            keys.Raised(database);
        } catch (const xmsg &e) {
            log.Line("the record-key counter of " + database + " could not be raised above the dump's keys: " + e.why());
        }
    }
}

// Whether a record's text may name the trigger table, told without parsing
// it: its Table pair names it, or a pair name or that pair's value holds
// anything a plain reading could mistake (an escape, an unusual byte).
bool MayNameTriggerTable(std::string_view text) {
    auto plainName = [](std::string_view name) {
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
    };
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('&', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view pair = text.substr(at, end - at);
        at = end + 1;
        while (!pair.empty() && (pair.front() == '\n' || pair.front() == '\r'))
            pair.remove_prefix(1);
        if (pair.empty())
            continue;
        const size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        if (!plainName(name))
            return true;
        if (equals != std::string_view::npos && NameEquals(name, kTableNameField)) {
            const std::string_view value = pair.substr(equals + 1);
            if (value.find('%') != std::string_view::npos || NameEquals(value, kTriggerTableName))
                return true;
        }
    }
    return false;
}

// The posting of a dump's records: records read ahead from the file (and
// asked against their tables while the reload meets stored ones), posted
// in batches as the plan says, and the records of a rolled-back batch
// replayed from the queue before the file is read on.
class ReloadRun {
public:
    ReloadRun(std::FILE *in, size_t maxRecordBytes, const std::string &path, ReloadReport &report,
              ReloadedKeys &keys, ReloadScope &scope, ProbeTables &probeTables)
        : reader_(in, maxRecordBytes), path_(path), report_(report), keys_(keys), scope_(scope),
          probeTables_(probeTables) {}

    // Posts every record; false when stopRequested ended it early.
    bool Run(const std::function<bool()> &stopRequested) {
        for (bool atEnd = false;;) {
            // Asked to stop: the open batch goes uncommitted, as a kill
            // would leave it, and nothing more is posted.
            if (stopRequested && stopRequested()) {
                if (open_)
                    RollBack(open_);
                batch_.clear();
                again_.clear();
                return false;
            }
            if (!again_.empty()) {
                PendingRecord p = std::move(again_.front());
                again_.pop_front();
                Post(std::move(p));
                continue;
            }
            if (atEnd) {
                CommitBatch();
                if (again_.empty())
                    break;
                continue;
            }
            // Records are asked against their tables outside any batch.
            if (probing_ && open_ && CommitBatch())
                continue;
            if (!ReadAhead())
                atEnd = true;
        }
        report_.Progress().bytesRead = reader_.BytesRead();
        return true;
    }

private:
    // Reads the next records ahead (a batch's worth while probing, else
    // one) and asks their tables, outside any batch, which of them they
    // hold already: those are counted, the others go to be posted. Rows of
    // the trigger table are always asked: they have no key that would
    // refuse them a second time. Answers false at the end.
    bool ReadAhead() {
        std::vector<PendingRecord> ahead;
        size_t bytes = 0;
        while (ahead.size() < (probing_ ? kBatchRecords : 1) && bytes < kBatchBytes) {
            const auto r = reader_.Next();
            if (r == DumpRecordReader::Result::End)
                break;
            report_.Progress().bytesRead = reader_.BytesRead();
            // A file that cannot be read (a folder, a failing disk) must
            // not end the reload as if it were done.
            if (r == DumpRecordReader::Result::ReadError)
                VTHROW(xmsg("Cannot read the dump file " + path_ + ": " + ErrnoText(errno)));
            if (r != DumpRecordReader::Result::Record) {
                PendingRecord unread{reader_.RecordNumber(), std::string(), InsertInfo()};
                unread.unread = ReasonOf(r);
                ahead.push_back(std::move(unread));
                continue;
            }
            bytes += reader_.Length();
            std::string_view text(reader_.Text(), reader_.Length());
            // A record whose end was lost would take the next one's pairs
            // for its own: it fails alone, the next is posted.
            for (size_t next = NextRecordInside(text); next != std::string_view::npos; next = NextRecordInside(text)) {
                PendingRecord broken{reader_.RecordNumber(), std::string(), InsertInfo()};
                broken.unread = "the record runs into the next one (its record end is missing); the next one is "
                                "posted on its own";
                ahead.push_back(std::move(broken));
                text.remove_prefix(next);
            }
            ahead.push_back(PendingRecord{reader_.RecordNumber(), std::string(text), InsertInfo()});
        }
        if (ahead.empty())
            return false;
        // Past the stored records a record goes to be posted unasked, unless
        // it is a row of the trigger table: only a record that may be one
        // is parsed here (the posting parses it anyway).
        if (!probing_ && !(ahead.size() == 1 && !ahead.front().unread && MayNameTriggerTable(ahead.front().text))) {
            for (PendingRecord &p : ahead)
                again_.push_back(std::move(p));
            report_.Show(false);
            return true;
        }
        // The locators, as the posting takes them.
        std::vector<InsertInfo> where(ahead.size());
        std::vector<FieldStrRecord> records(ahead.size());
        for (size_t i = 0; i < ahead.size(); ++i) {
            ParseFieldStrValues(ahead[i].text.c_str(), records[i]);
            try {
                TakeLocatorFields(records[i], where[i]);
            } catch (const xmsg &) {
                where[i] = InsertInfo();  // refused when it is posted
            }
        }
        const bool ask = probing_ || NameEquals(where.front().GetTableName(), kTriggerTableName);
        std::vector<Stored> stored(ahead.size(), Stored::Absent);
        if (ask)
            AskTables(ahead, records, where, stored);
        bool found = false;
        for (size_t i = 0; i < ahead.size(); ++i) {
            found = found || stored[i] != Stored::Absent;
            ahead[i].probed = ask;
            ahead[i].verdict = int(stored[i]);
            if (stored[i] != Stored::Absent)
                ahead[i].locator = where[i];
            again_.push_back(std::move(ahead[i]));
        }
        if (probing_)
            probing_ = found;
        report_.Show(false);
        return true;
    }

    // Asks the tables, a run of one database and table at a time.
    void AskTables(const std::vector<PendingRecord> &ahead, std::vector<FieldStrRecord> &records,
                   const std::vector<InsertInfo> &where, std::vector<Stored> &stored) {
        for (size_t from = 0; from < ahead.size();) {
            size_t to = from + 1;
            while (to < ahead.size() && NameEquals(where[to].GetDatabaseName(), where[from].GetDatabaseName()) &&
                   NameEquals(where[to].GetTableName(), where[from].GetTableName()))
                ++to;
            if (*where[from].Body().databaseName && *where[from].Body().tableName) {
                std::vector<std::pair<FieldStrRecord *, const InsertInfo *>> group;
                for (size_t i = from; i < to; ++i)
                    group.emplace_back(&records[i], &where[i]);
                try {
                    const std::vector<Stored> got =
                        ProbeStored(probeTables_, where[from].GetDatabaseName(), where[from].GetTableName(), group);
                    std::copy(got.begin(), got.end(), stored.begin() + std::ptrdiff_t(from));
                } catch (const xmsg &e) {
                    // The posting meets the same failure, or finds out.
                    VTRACE(Event, "reload: records %llu to %llu not asked: %s", (unsigned long long)ahead[from].number,
                           (unsigned long long)ahead[to - 1].number, e.why().c_str());
                }
            }
            from = to;
        }
    }

    void Requeue(std::vector<PendingRecord> &records) {
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            again_.push_front(std::move(*it));
        records.clear();
        batchBytes_ = 0;
    }

    // Commits the open batch and counts its records posted. A failed
    // commit stored none of them: each is posted again on its own.
    // Answers how many records it put back to be posted again.
    size_t CommitBatch() {
        if (!open_)
            return 0;
        const uint64_t failures = FailuresWithoutStatementRollback();
        const uint64_t heldFailures = HeldBackRowFailures();
        try {
            open_->Commit();
        } catch (const xmsg &e) {
            const bool forTheBatch = FailedForTheBatch(plan_, failures);
            RollBack(open_);
            // Rows sent late failed, with the driver's word for the whole
            // array: the batch goes again with each row sent at once, and a
            // failing record then meets its own reason.
            if (HeldBackRowFailures() != heldFailures) {
                const size_t n = batch_.size();
                plan_.Next(n);
                plan_.SendAtOnce();
                Requeue(batch_);
                return n;
            }
            if (batch_.size() == 1 && forTheBatch) {
                plan_.PostAloneWithStatementRollback(batch_.front().number);
                Requeue(batch_);
                return 1;
            }
            if (batch_.size() == 1) {
                Failed(batch_.front(), batch_.front().locator, e, 0);
                batch_.clear();
                batchBytes_ = 0;
                return 0;
            }
            const size_t n = batch_.size();
            plan_.PostAlone(n);
            Requeue(batch_);
            return n;
        }
        open_.reset();
        plan_.Committed();
        for (const PendingRecord &p : batch_) {
            report_.Posted(p.locator);
            VTRACE(Detail, "reload %llu %s %s %s", (unsigned long long)p.number, p.locator.Body().databaseName,
                   p.locator.Body().tableName, p.locator.Body().recordKey);
        }
        batch_.clear();
        batchBytes_ = 0;
        report_.Show(false);
        return 0;
    }

    // Begins a batch for the record when none is open.
    void BeginBatch(uint64_t number, const std::string &database) {
        plan_.Begin(number);
        // A record that failed for its batch alone may have failed in
        // trigger work in another database.
        if (plan_.StatementRollback())
            scope_.RestoreStatementRollbackBut(database);
        else
            scope_.Batched(database);
        open_ = std::make_unique<PostingBatch>(database, plan_.StatementRollback(), plan_.DefersInserts());
        batchStart_ = Clock::now();
        batchOnSqlite_ = OpenDatabase(database)->GetDialect().Kind() == DialectKind::Sqlite;
    }

    void Post(PendingRecord p) {
        if (p.unread) {
            report_.Fail(p.number, InsertInfo(), p.unread);
            return;
        }
        if (p.verdict != int(Stored::Absent)) {
            report_.Judge(p.number, p.locator, Stored(p.verdict), std::string());
            return;
        }
        FieldStrRecord record;
        ParseFieldStrValues(p.text.c_str(), record);
        InsertInfo locator;
        // Set while the posting runs: its failure may be one of the batch's
        // alone, and its text is still here to post it again.
        bool posting = false;
        uint64_t begun = 0, committed = 0, failures = 0, heldFailures = 0;
        try {
            TakeLocatorFields(record, locator);
            RefuseBrokenEscapes(p.text.c_str());
            TakeValueClasses(record);
            if (NameEquals(locator.GetTableName(), kIdTableName))
                VTHROW(ExceptDb(-1, "The id table is not reloaded: its counter is rebuilt from the keys."));
            const bool keyGiven = *locator.Body().recordKey != '\0';
            // A batch holds the records of one database; a counter is
            // rebuilt in a transaction of its own, outside any batch. A
            // record without a database name is refused by the posting.
            const bool named = *locator.Body().databaseName != '\0';
            if (open_ && named &&
                (!NameEquals(open_->Database(), locator.GetDatabaseName()) ||
                 (!keyGiven && keys_.NeedsRebuild(locator.GetDatabaseName())) ||
                 plan_.GoesAloneWithStatementRollback(p.number))) {
                // A failed commit: this record follows those posted again.
                if (const size_t n = CommitBatch()) {
                    again_.insert(again_.begin() + std::ptrdiff_t(n), std::move(p));
                    return;
                }
            }
            if (!keyGiven)
                keys_.BeforeDrawing(locator.GetDatabaseName());
            if (!open_ && named)
                BeginBatch(p.number, locator.GetDatabaseName());
            begun = TransactionsBegun();
            committed = TransactionsCommitted();
            failures = FailuresWithoutStatementRollback();
            heldFailures = HeldBackRowFailures();
            posting = true;
            PostInsert(record, true, locator, open_ && !batchOnSqlite_ ? FixOlderFormForServer : FixOlderForm,
                       UnderscoreFields::Columns);
            posting = false;
            // Work of its triggers in another database committed on its
            // own: the batch ends here, so a replay never repeats it.
            const bool outside = TransactionsBegun() != begun;
            // A key the posting drew came from the counter and lies below
            // it; taken for a reloaded one, it would make every record
            // without a key rebuild the counter and use up a block of its own.
            if (keyGiven)
                keys_.Posted(locator);
            p.locator = locator;
            batchBytes_ += p.text.size();
            batch_.push_back(std::move(p));
            if (outside || batch_.size() >= plan_.Limit() || batchBytes_ >= kBatchBytes ||
                Clock::now() - batchStart_ >= kBatchInterval)
                CommitBatch();
        } catch (const xmsg &e) {
            // ExceptDb and the refusals of the layers below. Refused before
            // it reached the database, the record leaves the batch as it
            // was; otherwise the batch is rolled back with all of this
            // record's work, and the records before it are posted again as
            // a batch of their own. This one is counted failed now and not
            // tried again: alone it would fail the same way. One that failed
            // for the batch alone is posted again alone after them, unless
            // its triggers committed work in another database, which must
            // not be done twice. Rows sent late failed, this record's or
            // those before it (always before its triggers ran): the batch
            // and this record go again, each row sent at once.
            if (posting && HeldBackRowFailures() != heldFailures && TransactionsCommitted() == committed) {
                if (open_)
                    RollBack(open_);
                batch_.push_back(std::move(p));
                plan_.Next(batch_.size());
                plan_.SendAtOnce();
                Requeue(batch_);
                return;
            }
            const bool postAgain = posting && FailedForTheBatch(plan_, failures) && TransactionsCommitted() == committed;
            size_t before = 0;
            if (open_ && open_->Doomed()) {
                const bool deferred = open_->DefersInserts();
                RollBack(open_);
                if (!batch_.empty()) {
                    before = batch_.size();
                    plan_.Next(batch_.size());
                    // The failure may be one of their rows sent late.
                    if (deferred)
                        plan_.SendAtOnce();
                    Requeue(batch_);
                }
            }
            if (open_ && batch_.empty())
                open_.reset();
            if (postAgain) {
                VTRACE(Event, "reload %llu: posted again alone: %s", (unsigned long long)p.number, e.why().c_str());
                plan_.PostAloneWithStatementRollback(p.number);
                again_.insert(again_.begin() + std::ptrdiff_t(before), std::move(p));
                return;
            }
            Failed(p, locator, e, before);
        }
    }

    // A record that failed: a value the server refused is named by its
    // column; one that failed on a unique value is present, held by another
    // row, or refused for another of its values. Where nothing holds its
    // key, the row that did may have been one of its batch, rolled back
    // with it: it goes once more, after the `before` records requeued.
    void Failed(PendingRecord &p, const InsertInfo &where, const xmsg &e, size_t before) {
        const auto *odbc = dynamic_cast<const ExceptOdbcDb *>(&e);
        const bool located = *where.Body().databaseName && *where.Body().tableName;
        if (odbc && located && std::string_view(odbc->SqlState()).substr(0, 2) == "22") {
            std::string column;
            try {
                column = RefusedColumn(probeTables_, where, p.text);
            } catch (const xmsg &) {
            }
            if (!column.empty()) {
                report_.Fail(p.number, where,
                             "table " + where.GetTableName() + ", column " + column +
                                 ": the server refuses the value: " + e.why());
                return;
            }
        }
        if (!odbc || !IsDuplicateKey(*odbc) || !*where.Body().databaseName) {
            report_.Fail(p.number, where, e.why());
            return;
        }
        probing_ = true;
        Stored stored = Stored::Absent;
        try {
            FieldStrRecord record;
            ParseFieldStrValues(p.text.c_str(), record);
            InsertInfo locator;
            TakeLocatorFields(record, locator);
            stored = ProbeStored(probeTables_, where.GetDatabaseName(), where.GetTableName(), {{&record, &locator}})
                         .front();
        } catch (const xmsg &probe) {
            report_.Fail(p.number, where, e.why() + " (the stored row could not be compared: " + probe.why() + ")");
            return;
        }
        if (stored == Stored::Absent && !p.uniqueAgain && before > 0) {
            p.uniqueAgain = true;
            again_.insert(again_.begin() + std::ptrdiff_t(before), std::move(p));
            return;
        }
        report_.Judge(p.number, where, stored, e.why());
    }

    DumpRecordReader reader_;
    const std::string &path_;
    ReloadReport &report_;
    ReloadedKeys &keys_;
    ReloadScope &scope_;
    ProbeTables &probeTables_;
    // The records posted in the open batch, counted once it commits.
    std::vector<PendingRecord> batch_;
    size_t batchBytes_ = 0;
    std::unique_ptr<PostingBatch> open_;
    Clock::time_point batchStart_;
    bool batchOnSqlite_ = true;
    BatchPlan plan_;
    // Records to post again, before the file is read on.
    std::deque<PendingRecord> again_;
    // Records met already stored make the reload ask before it posts.
    bool probing_ = true;
};

// Databases whose counter could not be raised before the reload get it
// rebuilt above the reloaded keys now.
void RebuildStaleCounters(ReloadedKeys &keys, ReloadReport &report, ReloadSummary &summary) {
    for (const std::string &database : keys.Stale()) {
        try {
            keys.BeforeDrawing(database);
        } catch (const xmsg &e) {
            // The records are posted; the operator must rebuild the counter
            // before new keys are drawn there.
            const std::string text = "the record-key counter of " + database +
                                     " lies below reloaded keys and could not be rebuilt: " + e.why();
            report.Line(text);
            DbEditWindow::SetStatusText(report.Status(), "Reload: %s", FoldLineBreaks(text).c_str());
            ++summary.counterFailures;
        }
    }
}

}  // namespace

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
    ReloadReport report(status, path, summary);
    ReloadScope scope;
    // Goes before the scope closes the databases.
    ProbeTables probeTables;
    if (NameEquals(ReadToolSetting(kKeepOpenKey, "yes"), "yes"))
        SetKeepDatabasesOpen(true);
    report.Log().Line("Reload of " + path);
    ReloadedKeys keys;
    try {
        RefuseWhatIsNoDump(in.get(), path);
        RaiseCounters(path, maxRecordBytes, keys, report.Log());
        ReloadRun run(in.get(), maxRecordBytes, path, report, keys, scope, probeTables);
        summary.stopped = !run.Run(stopRequested);
    } catch (const std::exception &e) {
        report.Line(std::string("Reload stopped: ") + e.what());
        report.Outcome("stopped");
        throw;
    } catch (...) {
        report.Outcome("stopped");
        throw;
    }
    RebuildStaleCounters(keys, report, summary);
    report.Show(true);
    summary.posted = report.Progress().posted;
    summary.failed = report.Progress().failed;
    summary.bytesRead = report.Progress().bytesRead;
    if (summary.stopped)
        report.Line("Reload stopped when asked to: the records after those counted are not posted");
    report.Outcome(summary.stopped ? "stopped" : "done");
    return summary;
}
