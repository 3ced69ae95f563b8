// A scripted driver manager for tests of the ODBC layer: an OdbcApi table
// whose entries record each call and answer from the script below. Put it
// in force with FakeOdbcScope; one scope at a time.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <deque>
#include <string>
#include <vector>

#include "db/odbc_handles.h"

struct FakeRecord {
    std::string sqlState;
    SQLINTEGER nativeError = 0;
    std::string message;
};

struct FakeOdbc {
    // The script.
    std::vector<std::string> dataSources{"fake"};
    std::string dbmsName = "FakeDBMS";
    // Answers of successive DriverConnect calls; success once empty. A
    // failing attempt leaves one record "connect attempt N failed".
    std::deque<SQLRETURN> connectResults;
    SQLRETURN commitResult = SQL_SUCCESS;
    SQLRETURN rollbackResult = SQL_SUCCESS;
    SQLRETURN autocommitOffResult = SQL_SUCCESS;
    // Records served by Error, first to last; endless repeats the first.
    std::deque<FakeRecord> records;
    bool endlessRecords = false;

    // What happened, one entry per call: "DriverConnect", "Commit",
    // "Rollback", "AutocommitOff", "AutocommitOn", "Option 110=2",
    // "Disconnect", "Error", "DataSources", "FreeStmt 0"...
    std::vector<std::string> calls;
    int connectAttempts = 0;

    int Count(const std::string &call) const;
    // The calls that change a transaction: AutocommitOff/On, Commit, Rollback.
    std::vector<std::string> TransactionCalls() const;
};

class FakeOdbcScope {
public:
    FakeOdbcScope();
    ~FakeOdbcScope();
    FakeOdbc &fake;

private:
    ScopedOdbcApi api_;
};
