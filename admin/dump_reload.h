// Dump and reload: every table of a data source into one dump file, and a
// dump file back through posting into the databases and tables its
// records name (new keys where a record has none, triggers firing as for
// any insert). Progress goes to a window's status line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "admin/dump_format.h"

class WindowLayer;

struct DumpSummary {
    uint64_t tables = 0;
    uint64_t records = 0;
    uint64_t bytes = 0;
    // Tables whose rows were read from the SQLite database file itself.
    uint64_t tablesFromFile = 0;
};

// Writes the dump to `path`: first into `path`.tmp (mode 0600), renamed
// over `path` only when the whole dump was written, so a failed dump
// leaves nothing that looks complete and an older dump of that name
// survives it. Raises xmsg / ExceptDb on failure. status may be null.
//
// A SQLite data source's rows are read from its database file through the
// SQLite library (the file its connection names), the same values as
// through the driver, only faster; through the driver where the file
// cannot be opened so. DumpRows::ThroughDriver reads them through the
// driver always: tests compare the two.
enum class DumpRows { Fastest, ThroughDriver };
DumpSummary DumpDataSource(WindowLayer *status, const std::string &dsn, const std::string &path,
                           DumpRows rowsWay = DumpRows::Fastest);

struct ReloadSummary {
    uint64_t posted = 0;
    // Records whose key (or another unique value) the table held already,
    // as after a reload run once before: counted apart from the failures.
    uint64_t present = 0;
    uint64_t failed = 0;
    uint64_t bytesRead = 0;
    uint64_t fileSize = 0;
    // Databases whose record-key counter could not be rebuilt above the
    // reloaded keys (named in the log and on the status line).
    uint64_t counterFailures = 0;
    // Ended early because stopRequested said so; the counts say how far it got.
    bool stopped = false;
    std::string logPath;
};

// Posts every record of the dump file, in batches of records that commit
// together; each record stays all or nothing: one that fails leaves no
// trace, trigger work included, and the others of its batch are posted.
// A record that fails is counted, named with its reason on the status line
// and in the reload log (see ReloadLogPath), and the reload goes on. Other failures (the file cannot be
// read) raise after the clean-up. status may be null.
//
// Before the first record, the record-key counter of every database the
// dump names is raised above the keys of this site that the dump holds.
// A record whose key its table holds already counts as present when the
// stored row equals it, and fails when another row holds the key.
//
// stopRequested, when given, is asked between records: once it answers
// true nothing more is posted (the open batch is rolled back, so every
// record is whole or absent), the log says "stopped" and the summary's
// stopped is set.
ReloadSummary ReloadDump(WindowLayer *status, const std::string &path,
                         size_t maxRecordBytes = kMaxDumpRecordBytes,
                         const std::function<bool()> &stopRequested = {});

// The reload log of a dump file: <dump file>.log beside it, or in the
// configuration folder where the dump's folder cannot take it. Each run
// writes a new log and keeps the one before as <log>.1.
std::string ReloadLogPath(const std::string &dumpPath);
// The default dump file of a data source.
std::string DefaultDumpPath(const std::string &dsn);
