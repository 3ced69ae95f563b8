// The ODBC layer over a scripted driver manager: connecting, diagnostics,
// the error kinds of each dialect, the retry rule, and the transaction
// state machine of a shared connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/odbc_db.h"
#include "db/vdb_mgr.h"
#include "db/tests/fake_odbc.h"
#include "tests/support/test_dsn.h"
#include "tests/support/test_env.h"

namespace {

using Calls = std::vector<std::string>;

// ---- CDBC::Connect ---------------------------------------------------------

TEST(Connect, RefusesEmptyAndUnsafeNamesBeforeAnyDriverCall) {
    // Declared before the environment, so the scripted table is in force while that is built and,
    // by reverse destruction, still when it is released.
    FakeOdbcScope scope;
    CENV env;
    struct Case {
        std::string name;
        SQLRETURN code;
    };
    // A ';', '=' or brace could change how the connection text is split into attributes, and 33
    // characters are one more than a source name may have. The empty name is the odd one: it gives
    // no connection, yet the code is SQL_SUCCESS and the text is empty, so a caller has to test
    // the pointer.
    for (const Case &c : {Case{"", SQL_SUCCESS}, Case{"fake;DRIVER=/tmp/lib.so", SQL_ERROR},
                          Case{"fake;Database=/etc/x", SQL_ERROR}, Case{"{fake}", SQL_ERROR},
                          Case{"fa}ke", SQL_ERROR}, Case{"fake=1", SQL_ERROR},
                          Case{"fa\x01ke", SQL_ERROR}, Case{"fake\n", SQL_ERROR},
                          Case{std::string(33, 'a'), SQL_ERROR}}) {
        // Both outputs start with values that no case expects, which shows that Connect writes
        // them even when it refuses at once.
        SQLRETURN code = 99;
        std::string text = "old";
        EXPECT_EQ(CDBC::Connect(env, c.name, code, text), nullptr);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(text.empty(), c.code == SQL_SUCCESS) << c.name;
    }
    // An empty log also means that the list of data sources was not asked for.
    EXPECT_EQ(scope.fake.calls, Calls{});
}

TEST(Connect, RefusesNamesThatAreNotConfigured) {
    FakeOdbcScope scope;
    CENV env;
    SQLRETURN code = 0;
    std::string text;
    // The name is well formed, so it passes the character check and is stopped by the list, which
    // holds just "fake".
    EXPECT_EQ(CDBC::Connect(env, "other", code, text), nullptr);
    EXPECT_EQ(code, SQL_ERROR);
    EXPECT_NE(text.find("not configured"), std::string::npos);
    EXPECT_EQ(scope.fake.Count("DriverConnect"), 0);
}

TEST(Connect, MakesAtMostTwoAttempts) {
    struct Case {
        std::deque<SQLRETURN> results;
        bool connected;
        SQLRETURN code;
        int attempts;
    };
    // Success with information counts as connected and its code is handed on. In the last case a
    // success waits in third place, but the second failure already ends the call.
    for (const Case &c : {Case{{SQL_SUCCESS}, true, SQL_SUCCESS, 1},
                          Case{{SQL_SUCCESS_WITH_INFO}, true, SQL_SUCCESS_WITH_INFO, 1},
                          Case{{SQL_ERROR, SQL_SUCCESS}, true, SQL_SUCCESS, 2},
                          Case{{SQL_ERROR, SQL_ERROR, SQL_SUCCESS}, false, SQL_ERROR, 2}}) {
        FakeOdbcScope scope;
        scope.fake.connectResults = c.results;
        CENV env;
        SQLRETURN code = 99;
        std::string text;
        // Upper case on purpose: the listed source is "fake", and the match ignores case.
        auto conn = CDBC::Connect(env, "FAKE", code, text);
        EXPECT_EQ(conn != nullptr, c.connected);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(scope.fake.connectAttempts, c.attempts);
        if (!c.connected) {
            // Both records are read; the second attempt's is the last line.
            EXPECT_NE(text.find("connect attempt 2 failed"), std::string::npos) << text;
        }
        // The driver's own cursors, set before connecting.
        ASSERT_FALSE(scope.fake.calls.empty());
        // The count is 1 even where two attempts were made, so the option is set once per
        // connection and not once per attempt.
        EXPECT_EQ(scope.fake.Count("Option 110=2"), 1);
    }
}

// ---- CDBC::ErrorText -------------------------------------------------------

class ErrorTextTest : public testing::Test {
protected:
    // The order matters: the scripted table has to be in force before the environment exists, and
    // the connection is built from the environment. Destruction runs the other way round.
    FakeOdbcScope scope_;
    CENV env_;
    CDBC dbc_{env_};
};

TEST_F(ErrorTextTest, ReadsNothingForCodesWithoutRecords) {
    // A record is waiting in the script, so a count of zero Error calls proves that ErrorText
    // returned without asking, not that there was nothing to find.
    scope_.fake.records = {{"S1000", 5, "busy"}};
    for (SQLRETURN code : {SQL_SUCCESS, SQL_STILL_EXECUTING, SQL_NO_DATA}) {
        OdbcDiagnostics d;
        EXPECT_EQ(CDBC::ErrorText(code, &dbc_, nullptr, d), "");
        EXPECT_TRUE(d.Empty());
    }
    EXPECT_EQ(scope_.fake.Count("Error"), 0);
    OdbcDiagnostics d;
    EXPECT_NE(CDBC::ErrorText(SQL_SUCCESS_WITH_INFO, &dbc_, nullptr, d).find("busy"), std::string::npos)
        << "success with information reads its records";
}

TEST_F(ErrorTextTest, JoinsRecordsAndKeepsTheLast) {
    // The text collects all records, separated by newlines with none at the end, while the
    // diagnostics hold one record and end up with the last.
    scope_.fake.records = {{"01000", 1, "first"}, {"01004", 2, "second"}, {"S1000", -3, "third"}};
    OdbcDiagnostics d;
    std::string text = CDBC::ErrorText(SQL_ERROR, &dbc_, nullptr, d);
    EXPECT_EQ(text,
              "SQLSTATE 01000, native error 1: first\n"
              "SQLSTATE 01004, native error 2: second\n"
              "SQLSTATE S1000, native error -3: third");
    EXPECT_STREQ(d.sqlState, "S1000");
    EXPECT_EQ(d.nativeError, -3);
    EXPECT_STREQ(d.message, "third");
}

TEST_F(ErrorTextTest, KeepsOldDiagnosticsWhenNoRecordIsRead) {
    // Diagnostics are replaced when a record is read and otherwise left alone, so a caller that
    // reuses the object has to clear it first.
    OdbcDiagnostics d;
    std::strcpy(d.sqlState, "S1T00");
    d.nativeError = -1102;
    EXPECT_EQ(CDBC::ErrorText(SQL_ERROR, &dbc_, nullptr, d), "");
    EXPECT_EQ(d.nativeError, -1102);
}

TEST_F(ErrorTextTest, StopsOnADriverThatNeverEndsItsRecords) {
    // The script repeats this record without end, so the limit of 64 reads is what stops the loop.
    // The 600 characters are cut to 511 plus the terminator.
    scope_.fake.records = {{"S1000", 1, std::string(600, 'x')}};
    scope_.fake.endlessRecords = true;
    OdbcDiagnostics d;
    std::string text = CDBC::ErrorText(SQL_ERROR, &dbc_, nullptr, d);
    EXPECT_EQ(scope_.fake.Count("Error"), 64);
    EXPECT_EQ(std::strlen(d.message), 511u) << "a long message is cut to its buffer";
    EXPECT_FALSE(text.empty());
}

// ---- Data-source listing ---------------------------------------------------

TEST(DataSources, MatchIgnoringCaseAndNeverOnACutName) {
    FakeOdbcScope scope;
    // n32 just fits the longest allowed name. n33 is one longer, so its first 32 characters may
    // arrive looking like a complete name; asking for those must not match, since no source is
    // called that.
    std::string n32(32, 'b'), n33 = std::string(32, 'c') + "d";
    scope.fake.dataSources = {"Alpha", n32, n33};
    CENV env;
    EXPECT_TRUE(env.DataSourceListed("ALPHA"));
    EXPECT_TRUE(env.DataSourceListed(n32));
    EXPECT_FALSE(env.DataSourceListed(std::string(32, 'c'))) << "the cut name of another source";
    EXPECT_FALSE(env.DataSourceListed("Alph"));
    // The list is read afresh for each question, so a source that disappears is no longer found.
    scope.fake.dataSources.clear();
    EXPECT_FALSE(env.DataSourceListed("Alpha"));
}

TEST(DataSources, TheDriverManagerListsNamesOf31And32Characters) {
    // No scripted scope here: this test asks the real driver manager about entries written for it.
    VdbMgr mgr;
    std::string n31(31, 'k'), n32 = std::string(31, 'm') + "Z";
    velmor_test::MakeSqliteDsn(n31, velmor_test::PrivateDir() + "/n31.sqlite");
    velmor_test::MakeSqliteDsn(n32, velmor_test::PrivateDir() + "/n32.sqlite");
    EXPECT_TRUE(OdbcDb::DataSourceExists(n31));
    EXPECT_TRUE(OdbcDb::DataSourceExists(std::string(31, 'm') + "z"));
    // The first 31 characters of n32 are not a name of their own, so a prefix must not match.
    EXPECT_FALSE(OdbcDb::DataSourceExists(std::string(31, 'm')));
    velmor_test::RemoveDsn(n31);
    EXPECT_FALSE(OdbcDb::DataSourceExists(n31));
}

// ---- Error kinds -----------------------------------------------------------

ExceptOdbcDb Failure(DialectKind kind, SQLINTEGER native, const char *state) {
    // Builds an error by hand, as if a driver of this dialect had left the record. The dialect
    // goes in with the diagnostics because the same codes mean different things to different
    // drivers.
    OdbcDiagnostics d;
    std::snprintf(d.sqlState, sizeof d.sqlState, "%s", state);
    d.nativeError = native;
    ExceptOdbcDb e(SQL_ERROR);
    e.SetDiagnostics(d, Dialect::ForKind(kind));
    return e;
}

TEST(ErrorKinds, RetryableAndLostPerDialect) {
    using K = DialectKind;
    struct Case {
        K kind;
        SQLINTEGER native;
        const char *state;
        bool retryable, lost;
    };
    // SQLite is judged by its native number and PostgreSQL by its SQLSTATE, so a code that belongs
    // to the other dialect has to count for nothing. The layer's own pairs need both halves: -1102
    // with S1000, or 5 with S1T00, is neither retryable nor lost.
    const Case cases[] = {
        {K::Sqlite, 5, "S1000", true, false},      // busy
        {K::Sqlite, 6, "S1000", true, false},      // table locked
        {K::Sqlite, 19, "S1000", false, false},    // constraint
        {K::Sqlite, 1, "40001", false, false},     // PostgreSQL's states mean nothing here
        {K::Postgres, 1, "55P03", true, false},    // lock timeout
        {K::Postgres, 1, "40001", true, false},    // serialization failure
        {K::Postgres, 1, "40P01", true, false},    // deadlock
        {K::Postgres, 1, "23505", false, false},   // unique violation
        {K::Postgres, 5, "S1000", false, false},   // SQLite's natives mean nothing here
        {K::Postgres, 1, "08006", false, true},
        {K::Postgres, 35, "57P01", false, true},   // session ended by the server
        {K::Sqlite, 1, "08006", false, false},
        {K::Generic, -1102, "S1T00", true, false},  // the layer's own pairs, on every driver
        {K::Sqlite, -1102, "S1T00", true, false},
        {K::Generic, -1102, "s1t00", false, false},  // compared byte for byte
        {K::Generic, -1102, "S1000", false, false},
        {K::Generic, 5, "S1T00", false, false},
        {K::Generic, -1611, "08s01", false, true},   // compared ignoring case
        {K::Postgres, -1611, "08S01", false, true},
        {K::Generic, -1611, "08S02", false, false},
        {K::Generic, -1610, "08S01", false, false},
    };
    for (const Case &c : cases) {
        ExceptOdbcDb e = Failure(c.kind, c.native, c.state);
        EXPECT_EQ(e.IsRetryable(), c.retryable) << Dialect::ForKind(c.kind).Name() << " " << c.native << " " << c.state;
        EXPECT_EQ(e.IsLostConnection(), c.lost) << Dialect::ForKind(c.kind).Name() << " " << c.native << " " << c.state;
    }
}

TEST(ErrorKinds, CopiesKeepEverythingAndTextOnlyErrorsAreNeverRetryable) {
    ExceptOdbcDb e = Failure(DialectKind::Sqlite, 5, "S1000");
    e.SetWhy("database is locked");
    ExceptOdbcDb copy = e;
    EXPECT_EQ(copy.Code(), SQL_ERROR);
    EXPECT_EQ(copy.Why(), "database is locked");
    EXPECT_STREQ(copy.SqlState(), "S1000");
    EXPECT_EQ(copy.NativeError(), 5);
    EXPECT_TRUE(copy.IsRetryable());

    ExceptOdbcDb text(SQL_ERROR, std::string("no such source"));
    // Without diagnostics there is nothing to classify, so such an error is not retried whatever
    // its text says.
    EXPECT_TRUE(text.Diagnostics().Empty());
    EXPECT_FALSE(text.IsRetryable());
}

TEST(ErrorKinds, RecordForgetsAnOlderRetryableRecord) {
    FakeOdbcScope scope;
    // Set before the database is opened, because the dialect follows from the name the driver
    // reports, and native error 5 is retryable under SQLite alone.
    scope.fake.dbmsName = "SQLite";
    VdbMgr mgr;
    OdbcDb db("fake");
    ExceptOdbcDb kept(0);
    scope.fake.records = {{"S1000", 5, "database is locked"}};
    kept.Record(SQL_ERROR, &db.Connection(), nullptr);
    EXPECT_TRUE(kept.IsRetryable());
    // Record has to empty the old diagnostics itself, since ErrorText keeps them when no record is
    // read. Otherwise the earlier "locked" would make this failure look retryable.
    kept.Record(SQL_INVALID_HANDLE, &db.Connection(), nullptr);  // no records
    EXPECT_FALSE(kept.IsRetryable());
    EXPECT_TRUE(kept.Diagnostics().Empty());
    EXPECT_EQ(kept.Code(), SQL_INVALID_HANDLE);
}

// ---- Level of rollback on errors ------------------------------------------

// psqlODBC reads the level after the first '-' of a Protocol value with
// atoi into a signed char; a value without '-' leaves the level as it was.
// The connection text's attributes come after the data source's entry.
TEST(RollbackLevel, ReadAsTheDriverReadsProtocol) {
    // No case expects 9 as a parsed level, so getting it back means that the value was left as it
    // was.
    constexpr int kUnset = 9;
    struct Case {
        const char *value;
        int level;
    };
    // In "7.4-1-2" the number after the first '-' is read up to the next one, giving 1, while
    // "7.4--1" leaves "-1". 258 does not fit a signed char and wraps to 258 - 256 = 2. A '-'
    // without digits behind it gives 0, which is different from having no '-' at all.
    const Case cases[] = {
        {"7.4-2", 2}, {"7.4-1", 1}, {"7.4-0", 0}, {"6.4-1", 1}, {"-1", 1},       {"7.4-1-2", 1},
        {"7.4", kUnset}, {"", kUnset}, {"7.4-", 0}, {"7.4-x", 0}, {"7.4- 2", 2}, {"7.4-2x", 2},
        {"7.4--1", -1}, {"7.4-3", 3}, {"7.4-258", 2}, {"7.4-99999999999", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProtocolRollbackLevel(c.value, kUnset), c.level) << '"' << c.value << '"';

    for (const int level : {kDefaultRollbackLevel, 2})
        EXPECT_TRUE(RollsBackStatementOnly(level)) << level;
    for (const int level : {0, 1, 3})
        EXPECT_FALSE(RollsBackStatementOnly(level)) << level;

    struct Text {
        const char *text;
        int level;
    };
    // The source has no entry, so the level comes from the text alone. A later attribute replaces
    // an earlier one unless it has no '-', so "7.4-1" followed by "7.4" stays at 1. Attribute
    // names ignore case but must match whole, and A1 sets the same level as Protocol.
    const Text texts[] = {
        {"DSN=none_such", kDefaultRollbackLevel},
        {"DSN=none_such;Protocol=7.4-1", 1},
        {"DSN=none_such;protocol=7.4-1;UseDeclareFetch=1", 1},
        {"DSN=none_such;A1=7.4-0", 0},
        {"DSN=none_such;Protocol=7.4-1;Protocol=7.4", 1},
        {"DSN=none_such;Protocol=7.4-1;;A1=7.4-2", 2},
        {"DSN=none_such;XProtocol=7.4-1", kDefaultRollbackLevel},
    };
    for (const Text &t : texts)
        EXPECT_EQ(PostgresRollbackLevel("none_such", t.text), t.level) << t.text;
}

// ---- RetryCall -------------------------------------------------------------

TEST(RetryCall, RetriesExactlyTheRetryableKind) {
    // Plain and Foreign are errors outside the ODBC class and carry no diagnostics, so RetryCall
    // must pass them on after the first run.
    enum class Fail { None, Retryable, Other, Plain, Foreign };
    struct Case {
        std::vector<Fail> script;  // what each run does; None returns
        int runs, sleeps;
        bool raises;
    };
    using F = Fail;
    // At most five runs are made. Four failures followed by a success cost 4 sleeps; five failures
    // cost 5, as the last one is also followed by a delay before it is passed on. The None behind
    // them would be reached only by a sixth run.
    const Case cases[] = {
        {{F::None}, 1, 0, false},
        {{F::Retryable, F::Retryable, F::Retryable, F::Retryable, F::None}, 5, 4, false},
        {{F::Retryable, F::Retryable, F::Retryable, F::Retryable, F::Retryable, F::None}, 5, 5, true},
        {{F::Other}, 1, 0, true},
        {{F::Retryable, F::Other}, 2, 1, true},
        {{F::Plain}, 1, 0, true},
        {{F::Foreign}, 1, 0, true},
    };
    for (const Case &c : cases) {
        std::vector<int> sleeps;
        // Replaces the real waiting for this iteration, so the test takes no time and can compare
        // the number and the length of the delays.
        ScopedRetrySleeper sleeper([&](int ms) { sleeps.push_back(ms); });
        int runs = 0;
        auto f = [&] {
            // The run is counted before anything is thrown, so the text "busy N" set below carries
            // the number of the run, starting at 1.
            Fail what = c.script[runs++];
            switch (what) {
                case F::None:
                    return;
                case F::Retryable: {
                    ExceptOdbcDb e = Failure(DialectKind::Sqlite, 5, "S1000");
                    e.SetWhy("busy " + std::to_string(runs));
                    throw e;
                }
                case F::Other:
                    throw Failure(DialectKind::Sqlite, 19, "S1000");
                case F::Plain:
                    throw ExceptDb(-1, std::string("refused"));
                case F::Foreign:
                    throw std::runtime_error("foreign");
            }
        };
        bool raised = false;
        try {
            RetryCall(f, kRetryTries, kRetryDelayMs);
        } catch (const ExceptOdbcDb &e) {
            raised = true;
            // Just one case has five sleeps, the one that runs out of tries. Its text must come
            // from the last run and not from the first.
            if (c.sleeps == 5) {
                EXPECT_EQ(e.Why(), "busy 5") << "the fifth failure is passed on";
            }
        } catch (const std::exception &) {
            raised = true;
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(sleeps, std::vector<int>(c.sleeps, kRetryDelayMs));
        EXPECT_EQ(raised, c.raises);
    }
}

// ---- Shared connections and transactions -----------------------------------

TEST(SharedConnection, OneConnectAndOneDisconnectPerName) {
    FakeOdbcScope scope;
    VdbMgr mgr;
    {
        // Names that differ only in case lead to one entry with two users. The entry goes away
        // with the last user, and that is when the single disconnect happens.
        OdbcDb a("fake"), b("FAKE");
        EXPECT_EQ(Dbc::Find("Fake")->Users(), 2);
        EXPECT_EQ(&a.Connection(), &b.Connection());
    }
    EXPECT_EQ(Dbc::Find("fake"), nullptr);
    EXPECT_EQ(scope.fake.Count("DriverConnect"), 1);
    EXPECT_EQ(scope.fake.Count("Disconnect"), 1);
}

TEST(SharedConnection, FailedReconnectLeavesUsersThatStillCount) {
    FakeOdbcScope scope;
    VdbMgr mgr;
    auto a = std::make_unique<OdbcDb>("fake");
    // One connect makes up to two attempts, so four failures cover the Reconnect and the following
    // Connection call. After them the script is empty and the next attempt succeeds.
    scope.fake.connectResults = {SQL_ERROR, SQL_ERROR, SQL_ERROR, SQL_ERROR};
    EXPECT_THROW(a->Reconnect(), ExceptOdbcDb);
    // The entry stays in the map while a still counts as its user, even without a connection, so
    // this pointer remains good until a is released.
    Dbc *dbc = Dbc::Find("fake");
    EXPECT_EQ(dbc->Users(), 1);
    EXPECT_EQ(dbc->Connection(), nullptr);
    const int connects = scope.fake.Count("DriverConnect");
    // Every later use tries to connect again: while that fails, no
    // connection is handed out; once it works, the entry serves again.
    EXPECT_THROW(a->Connection(), ExceptOdbcDb);
    EXPECT_EQ(dbc->Connection(), nullptr);
    EXPECT_GT(scope.fake.Count("DriverConnect"), connects);
    // Creating a statement asks for the connection, which is enough to bring it back.
    EXPECT_NE(CSTMT::CreateForDb(*a), nullptr);
    EXPECT_NE(dbc->Connection(), nullptr);
    {
        OdbcDb b("fake");
        EXPECT_EQ(dbc->Users(), 2) << "both holders release a share";
    }
    a.reset();
    EXPECT_EQ(Dbc::Find("fake"), nullptr);
}

TEST(SharedConnection, ManagerShutdownReleasesKeptDatabasesFirst) {
    FakeOdbcScope scope;
    EXPECT_THROW(VdbMgr::ConnectionMap(), ExceptDb) << "no manager yet";
    {
        VdbMgr mgr;
        // The setting is global, so it is switched back right after the open and does not reach
        // other tests.
        SetKeepDatabasesOpen(true);
        // This pointer is declared after the manager and is therefore released before it. Users
        // stays at 1 because one database object counts once, however many pointers share it.
        Ptr<OdbcDb> db = OpenDatabase("fake");
        SetKeepDatabasesOpen(false);
        EXPECT_EQ(Dbc::Find("fake")->Users(), 1);
    }
    // Released through the registry; a connection torn down with users left
    // is rolled back by its destructor instead.
    EXPECT_EQ(scope.fake.Count("Disconnect"), 1);
    EXPECT_EQ(scope.fake.Count("Rollback"), 0);
    EXPECT_FALSE(VdbMgr::Running());
}

TEST(SharedConnection, NotConfiguredAddsNoUser) {
    FakeOdbcScope scope;
    VdbMgr mgr;
    // Caught by hand and not with EXPECT_THROW, since the code and the text of the error are
    // checked too.
    try {
        OdbcDb db("missing");
        FAIL();
    } catch (const ExceptOdbcDb &e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_NE(e.Why().find("missing"), std::string::npos);
    }
    // The failed open leaves an entry behind, but with no user: the share must not be counted
    // before the open has succeeded, as no destructor will run to give it back.
    EXPECT_EQ(Dbc::Find("missing")->Users(), 0);
    EXPECT_EQ(scope.fake.Count("DriverConnect"), 0);
}

// Counts the calls of the forget hook. In the state machine cases it rises once when the
// transaction is rolled back, even if the driver refuses the rollback, and stays at 0 after a
// commit.
int gForgotten = 0;
void CountForget(const std::string &) { ++gForgotten; }

class TrxTest : public testing::Test {
protected:
    // Setting a hook returns the one before it, which the destructor puts back so that the counter
    // does not stay installed for other tests.
    TrxTest() : previousHook_(SetForgetDatabaseHook(CountForget)) { gForgotten = 0; }
    ~TrxTest() override { SetForgetDatabaseHook(previousHook_); }

    ForgetDatabaseHook previousHook_;

    // Declaration order is the order of use: table, manager, database. In reverse, the database
    // closes while the manager still runs, and both are gone before the scripted table is taken
    // out of force.
    FakeOdbcScope scope_;
    VdbMgr mgr_;
    OdbcDb db_{"fake"};
};

TEST_F(TrxTest, StateMachine) {
    struct Case {
        const char *name;
        // The scripts capture nothing, so they convert to plain function pointers and get the
        // fixture's database and script as arguments.
        void (*script)(OdbcDb &db, FakeOdbc &fake);
        Calls transactionCalls;
        int forgotten;
    };
    // However deeply the levels nest, the driver sees one transaction: autocommit goes off with
    // the first level and one commit or rollback is sent, after which autocommit comes back on.
    // Inner levels merely change the shared state.
    const Case cases[] = {
        {"inner and outer commit: one commit, at the outer",
         [](OdbcDb &db, FakeOdbc &) {
             // The inner commit sends nothing. The outer one sends Commit right away and has its
             // state at once, and autocommit returns when the outer level ends.
             Trx outer(db);
             {
                 Trx inner(db);
                 inner.Commit();
             }
             outer.Commit();
             EXPECT_EQ(outer.State(), TrxState::Committed);
         },
         {"AutocommitOff", "Commit", "AutocommitOn"}, 0},
        {"inner commits, outer ends without: the outer's end rolls back",
         [](OdbcDb &db, FakeOdbc &) {
             // The inner level is declared last and so ends first, already committed. The outer
             // level then ends without a commit, and that overrules the inner one.
             Trx outer(db);
             Trx inner(db);
             inner.Commit();
         },
         {"AutocommitOff", "Rollback", "AutocommitOn"}, 1},
        {"inner ends without commit: both doomed, the outer's commit raises",
         [](OdbcDb &db, FakeOdbc &) {
             Trx outer(db);
             { Trx inner(db); }
             EXPECT_EQ(outer.State(), TrxState::RolledBack);
             // A level opened inside a doomed transaction joins it as rolled back. Its commit
             // raises without any driver call, so no Commit shows up in the log.
             Trx late(db);
             EXPECT_EQ(late.State(), TrxState::RolledBack);
             EXPECT_THROW(late.Commit(), ExceptDb);
             EXPECT_THROW(outer.Commit(), ExceptDb);
         },
         {"AutocommitOff", "Rollback", "AutocommitOn"}, 1},
        {"committing twice commits once",
         [](OdbcDb &db, FakeOdbc &) {
             // The second call finds the transaction already committed and sends nothing.
             Trx t(db);
             t.Commit();
             t.Commit();
         },
         {"AutocommitOff", "Commit", "AutocommitOn"}, 0},
        {"ended out of order: one rollback, at the last end",
         [](OdbcDb &db, FakeOdbc &fake) {
             // Held by pointers so that the outer level can end while the inner one is open. The
             // end without a commit dooms the transaction at once, but the rollback waits until no
             // level is left.
             auto outer = std::make_unique<Trx>(db);
             auto inner = std::make_unique<Trx>(db);
             outer.reset();
             EXPECT_EQ(fake.Count("Rollback"), 0);
             EXPECT_EQ(inner->State(), TrxState::RolledBack);
             inner.reset();
         },
         {"AutocommitOff", "Rollback", "AutocommitOn"}, 1},
        {"a failed commit rolls back and raises",
         [](OdbcDb &db, FakeOdbc &fake) {
             // The refused Commit is still in the log, followed by a rollback, so the work is not
             // left pending on the connection.
             fake.commitResult = SQL_ERROR;
             Trx t(db);
             EXPECT_THROW(t.Commit(), ExceptOdbcDb);
             EXPECT_EQ(t.State(), TrxState::RolledBack);
         },
         {"AutocommitOff", "Commit", "Rollback", "AutocommitOn"}, 1},
        {"autocommit that stays on refuses the transaction",
         [](OdbcDb &db, FakeOdbc &fake) {
             // The constructor throws, so no destructor will tidy up. No level may stay
             // registered, or the next transaction would take itself for an inner one and send
             // nothing.
             fake.autocommitOffResult = SQL_ERROR;
             EXPECT_THROW(Trx t(db), ExceptOdbcDb);
             EXPECT_TRUE(Dbc::Find("fake")->Transactions().empty());
         },
         {"AutocommitOff"}, 0},
        {"a failed rollback leaves autocommit off and reconnects at the next use",
         [](OdbcDb &db, FakeOdbc &fake) {
             // The rollback runs in a destructor, which cannot report the failure by throwing, so
             // the connection is marked broken instead. Autocommit must stay off, because in ODBC
             // turning it on commits the work that is still open.
             fake.rollbackResult = SQL_ERROR;
             { Trx t(db); }
             EXPECT_TRUE(Dbc::Find("fake")->Broken());
             fake.rollbackResult = SQL_SUCCESS;
             int connects = fake.Count("DriverConnect");
             // Asking for the connection is the next use: it replaces the broken one with a new
             // connect.
             db.Connection();
             EXPECT_EQ(fake.Count("DriverConnect"), connects + 1);
             EXPECT_FALSE(Dbc::Find("fake")->Broken());
         },
         {"AutocommitOff", "Rollback"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigns into the same object, so the scripted table keeps answering from it, with
        // default answers and an empty log. The fixture's connection lives on from case to case,
        // which means a case that breaks it also has to bring it back.
        scope_.fake = FakeOdbc{};
        gForgotten = 0;
        c.script(db_, scope_.fake);
        EXPECT_EQ(scope_.fake.TransactionCalls(), c.transactionCalls);
        EXPECT_EQ(gForgotten, c.forgotten);
        EXPECT_TRUE(Dbc::Find("fake")->Transactions().empty());
    }
}

TEST_F(TrxTest, ReconnectIsRefusedWhileWorkIsOpen) {
    {
        Trx t(db_);
        // The refusal does more than raise: it dooms the open transaction, so its work can no
        // longer be committed.
        EXPECT_THROW(db_.Reconnect(), ExceptOdbcDb);
        EXPECT_EQ(t.State(), TrxState::RolledBack);
    }
    {
        auto st = CSTMT::CreateForDb(db_);
        // A live statement hangs on the connection's handle, so it blocks the reconnect as well,
        // until the scope ends and the statement is dropped.
        EXPECT_THROW(db_.Reconnect(), ExceptOdbcDb);
    }
    // With the transaction and the statement gone, the same call goes through and connects once.
    // The number of users is the same as before.
    int connects = scope_.fake.Count("DriverConnect");
    db_.Reconnect();
    EXPECT_EQ(scope_.fake.Count("DriverConnect"), connects + 1);
    EXPECT_EQ(Dbc::Find("fake")->Users(), 1);
}

// ---- Statements ------------------------------------------------------------

TEST_F(TrxTest, StatementsDropOnlyInTheirDestructor) {
    {
        auto st = CSTMT::CreateForDb(db_);
        st->Close();
        st->Unbind();
        st->ResetParams();
        // The drop is refused before it reaches the driver. The handle stays live, and the one
        // "FreeStmt 1" in the log comes last, from the destructor.
        EXPECT_EQ(st->FreeStmt(SQL_DROP), SQL_ERROR);
        EXPECT_EQ(db_.Connection().LiveStatements(), 1);
    }
    EXPECT_EQ(db_.Connection().LiveStatements(), 0);
    Calls frees;
    for (const std::string &c : scope_.fake.calls)
        if (c.rfind("FreeStmt", 0) == 0)
            frees.push_back(c);
    // The numbers are ODBC's options in the order of the calls: 0 closes the cursor, 2 unbinds the
    // columns, 3 resets the parameters and 1 drops the handle.
    EXPECT_EQ(frees, (Calls{"FreeStmt 0", "FreeStmt 2", "FreeStmt 3", "FreeStmt 1"}));
}

TEST_F(TrxTest, DoSqlSendsTheTextUnchanged) {
    // The newline ends the "--" comment. If white space were folded into blanks, the whole UPDATE
    // would become part of the comment and do nothing.
    db_.DoSql("-- note\nUPDATE t\tSET a = 1");
    // An empty text sends nothing to the driver, so the log holds a single ExecDirect.
    db_.DoSql("");
    Calls execs;
    for (const std::string &c : scope_.fake.calls)
        if (c.rfind("ExecDirect", 0) == 0)
            execs.push_back(c);
    EXPECT_EQ(execs, Calls{"ExecDirect -- note\nUPDATE t\tSET a = 1"});
}

}  // namespace
