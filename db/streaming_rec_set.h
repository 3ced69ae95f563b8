// Query rows read one at a time on a connection of the query's own, so a
// loop over a large result holds one row in memory, not the whole result.
//
// The SQLite driver streams only a forward-only cursor on a connection
// opened with StepAPI=1; a database's shared connection reads each query
// whole at execution. OpenStreamingQuery opens such a record set only
// where it reads exactly the rows the shared connection would have read:
// nothing uncommitted is open there (no transaction, so every row it
// could see is committed), it has no attached database and no temporary
// object, the reading connection has the same file open, and the database
// runs write-ahead logging, where a reader keeps no writer waiting (with a
// rollback journal the reader's lock would hold the shared connection's
// own writes back until the loop ends).
//
// The reading connection holds one read transaction from execution to
// close. A move that is not forward (back, to the first or last row, or
// to an earlier row) runs the query again in that same snapshot as a
// scrollable cursor and moves there, so it finds the rows the first
// execution saw, whatever was posted since.
#pragma once

#include <memory>
#include <string>

#include "db/db_table.h"

#include "core/ptr.h"

class CDBC;
class OdbcDb;

// The reading connection of one database kept between its queries, so a
// script that runs many small queries does not connect for each. Holds
// none once closed (when the database's cache entry goes, while the ODBC
// environment still exists); a connection given back then is closed.
// Every call is made holding OdbcLock.
class StreamingReaders {
public:
    StreamingReaders();
    StreamingReaders(const StreamingReaders &) = delete;
    StreamingReaders &operator=(const StreamingReaders &) = delete;
    ~StreamingReaders();

    // The idle connection, or null; `file` receives the database file it
    // has open.
    std::unique_ptr<CDBC> Take(std::string &file);
    // Keeps `connection` (with nothing open on it, reading `file`) for the
    // next query.
    void GiveBack(std::unique_ptr<CDBC> connection, std::string file);
    void Close() noexcept;

private:
    std::unique_ptr<CDBC> idle_;
    std::string file_;
    bool closed_ = false;
};

// The streaming record set of `query` on `db`, standing on its first row,
// or null where the rows must be read on the shared connection (another
// driver, or one of the conditions above does not hold). Raises nothing
// of its own: an execution that fails on the reading connection also
// answers null, so the shared connection's execution gives the error.
std::unique_ptr<RecSet> OpenStreamingQuery(OdbcDb &db, const std::string &query, const Ptr<StreamingReaders> &readers);
