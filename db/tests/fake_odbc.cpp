/*
 * Stands in for an ODBC driver in tests: a table of plain functions answers from the FakeOdbc
 * object that gFake points to. FakeOdbcScope creates that object and takes the table, and its
 * destructor removes the object. In between, a test sets results, data sources and records on the
 * object, and the functions read them and append entries to its calls log. Functions that touch
 * gFake may run only while a scope exists.
 */
#include "db/tests/fake_odbc.h"

#include <cstring>

namespace {

FakeOdbc *gFake = nullptr;
// Position of the DataSources listing. It outlives a FakeOdbcScope, so a listing has to begin with
// SQL_FETCH_FIRST to start at zero.
size_t gSourceIndex = 0;
// Handles are just distinct non-null numbers, the first being 0x1010; nothing here dereferences
// them.
std::uintptr_t gNextHandle = 0x1000;

template <class H>
H NewHandle() {
    return reinterpret_cast<H>(gNextHandle += 0x10);
}

void Note(std::string call) { gFake->calls.push_back(std::move(call)); }

// Copies text into an ODBC output buffer: answers 1 when it was cut.
SQLRETURN CopyOut(const std::string &text, SQLCHAR *out, SQLSMALLINT size, SQLSMALLINT *length) {
    // Reports the full length even when the text is cut, so a caller can tell how much room it
    // needed.
    if (length)
        *length = static_cast<SQLSMALLINT>(text.size());
    // With no usable buffer nothing is written, and the answer is the same as for a cut, even for
    // empty text.
    if (!out || size <= 0)
        return SQL_SUCCESS_WITH_INFO;
    // One byte is kept for the terminator: "hello" with size 4 gives "hel" and
    // SQL_SUCCESS_WITH_INFO, while size 6 holds it all.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN AllocEnv(SQLHENV *h) {
    *h = NewHandle<SQLHENV>();
    return SQL_SUCCESS;
}
SQLRETURN SetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
SQLRETURN FreeEnv(SQLHENV) { return SQL_SUCCESS; }

SQLRETURN DataSources(SQLHENV, SQLUSMALLINT direction, SQLCHAR *name, SQLSMALLINT nameSize,
                      SQLSMALLINT *nameLength, SQLCHAR *description, SQLSMALLINT descriptionSize,
                      SQLSMALLINT *) {
    Note("DataSources");
    if (direction == SQL_FETCH_FIRST)
        gSourceIndex = 0;
    // The index stays put at the end, so further fetches keep answering SQL_NO_DATA.
    if (gSourceIndex >= gFake->dataSources.size())
        return SQL_NO_DATA;
    CopyOut("fake driver", description, descriptionSize, nullptr);
    // The index moves on even if the name was cut. Only the name's result is returned; a cut
    // description goes unreported.
    return CopyOut(gFake->dataSources[gSourceIndex++], name, nameSize, nameLength);
}

SQLRETURN AllocConnect(SQLHENV, SQLHDBC *h) {
    *h = NewHandle<SQLHDBC>();
    return SQL_SUCCESS;
}
SQLRETURN FreeConnect(SQLHDBC) { return SQL_SUCCESS; }

SQLRETURN SetConnectOption(SQLHDBC, SQLUSMALLINT option, SQLULEN value) {
    if (option == SQL_AUTOCOMMIT) {
        Note(value == SQL_AUTOCOMMIT_OFF ? "AutocommitOff" : "AutocommitOn");
        // Only switching autocommit off can be made to fail.
        return value == SQL_AUTOCOMMIT_OFF ? gFake->autocommitOffResult : SQL_SUCCESS;
    }
    Note("Option " + std::to_string(option) + "=" + std::to_string(value));
    return SQL_SUCCESS;
}
SQLRETURN GetConnectOption(SQLHDBC, SQLUSMALLINT, SQLPOINTER) { return SQL_SUCCESS; }

SQLRETURN DriverConnect(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *out, SQLSMALLINT outSize,
                        SQLSMALLINT *, SQLUSMALLINT) {
    Note("DriverConnect");
    ++gFake->connectAttempts;
    SQLRETURN rc = SQL_SUCCESS;
    // Each attempt uses up one queued result, and an empty queue means success: with only
    // SQL_ERROR queued, the first attempt fails and the second connects.
    if (!gFake->connectResults.empty()) {
        rc = gFake->connectResults.front();
        gFake->connectResults.pop_front();
    }
    // A failure leaves a record that a later Error call hands out.
    if (!OdbcSucceeded(rc))
        gFake->records.push_back(
            {"08001", 7, "connect attempt " + std::to_string(gFake->connectAttempts) + " failed"});
    else if (out && outSize > 0)
        CopyOut("DSN=fake;PWD=secret", out, outSize, nullptr);
    return rc;
}

SQLRETURN Disconnect(SQLHDBC) {
    Note("Disconnect");
    return SQL_SUCCESS;
}

SQLRETURN Transact(SQLHENV, SQLHDBC, SQLUSMALLINT type) {
    Note(type == SQL_COMMIT ? "Commit" : "Rollback");
    return type == SQL_COMMIT ? gFake->commitResult : gFake->rollbackResult;
}

SQLRETURN GetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT *length) {
    if (type != SQL_DBMS_NAME)
        return SQL_ERROR;
    return CopyOut(gFake->dbmsName, static_cast<SQLCHAR *>(value), size, length);
}

SQLRETURN Error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                SQLSMALLINT size, SQLSMALLINT *length) {
    Note("Error");
    if (gFake->records.empty())
        return SQL_NO_DATA;
    // Copied, because pop_front destroys the queued record before its fields are written out.
    FakeRecord r = gFake->records.front();
    // With endlessRecords set the front record stays, so a caller reading until SQL_NO_DATA never
    // gets there.
    if (!gFake->endlessRecords)
        gFake->records.pop_front();
    // Six bytes hold a five-character state such as 08001 and its terminator.
    CopyOut(r.sqlState, state, 6, nullptr);
    *native = r.nativeError;
    return CopyOut(r.message, message, size, length);
}

SQLRETURN AllocStmt(SQLHDBC, SQLHSTMT *h) {
    *h = NewHandle<SQLHSTMT>();
    return SQL_SUCCESS;
}
SQLRETURN FreeStmt(SQLHSTMT, SQLUSMALLINT option) {
    Note("FreeStmt " + std::to_string(option));
    return SQL_SUCCESS;
}
SQLRETURN SetStmtOption(SQLHSTMT, SQLUSMALLINT, SQLULEN) { return SQL_SUCCESS; }
SQLRETURN ExecDirect(SQLHSTMT, SQLCHAR *text, SQLINTEGER) {
    // Reads up to the terminator and ignores the length argument, so the text must be
    // null-terminated.
    Note(std::string("ExecDirect ") + reinterpret_cast<char *>(text));
    return SQL_SUCCESS;
}

}  // namespace

// Compares whole entries: "ExecDirect" does not count "ExecDirect SELECT 1".
int FakeOdbc::Count(const std::string &call) const {
    int n = 0;
    for (const std::string &c : calls)
        n += c == call;
    return n;
}

// Keeps the order of the log, so a test can compare the whole transaction sequence while other
// calls are left out.
std::vector<std::string> FakeOdbc::TransactionCalls() const {
    std::vector<std::string> out;
    for (const std::string &c : calls)
        if (c == "AutocommitOff" || c == "AutocommitOn" || c == "Commit" || c == "Rollback")
            out.push_back(c);
    return out;
}

namespace {
OdbcApi MakeFakeApi() {
    OdbcApi api;
    api.AllocEnv = AllocEnv;
    api.SetEnvAttr = SetEnvAttr;
    api.FreeEnv = FreeEnv;
    api.DataSources = DataSources;
    api.AllocConnect = AllocConnect;
    api.FreeConnect = FreeConnect;
    api.SetConnectOption = SetConnectOption;
    api.GetConnectOption = GetConnectOption;
    api.DriverConnect = DriverConnect;
    api.Disconnect = Disconnect;
    api.Transact = Transact;
    api.GetInfo = GetInfo;
    api.Error = Error;
    api.AllocStmt = AllocStmt;
    api.FreeStmt = FreeStmt;
    api.SetStmtOption = SetStmtOption;
    api.ExecDirect = ExecDirect;
    return api;
}
const OdbcApi kFakeApi = MakeFakeApi();
}  // namespace

// Scopes must not overlap, since they would share the one gFake.
FakeOdbcScope::FakeOdbcScope() : fake(*(gFake = new FakeOdbc)), api_(kFakeApi) {}

FakeOdbcScope::~FakeOdbcScope() {
    delete gFake;
    gFake = nullptr;
}
