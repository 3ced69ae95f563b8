// Applying a schema file to an existing data source: tables and views the
// file names and the data source lacks are created (with the file's initial
// records for them), tables and views the file does not name are dropped,
// and in tables on both sides missing fields are added and surplus ones
// dropped. Each group of changes is written to the report and, with
// confirmation on, asked for once; NO skips the group. Names are compared
// ignoring case; types, sizes and view texts are not compared.
#pragma once

#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/ptr.h"
#include "db/db_info.h"

class WindowLayer;

struct SchemaSyncOptions {
    bool report = true;
    std::ostream *reportStream = nullptr;  // null: standard error
    bool confirm = true;
    bool addFields = true;
    bool dropFields = true;
    bool createMissing = true;
    bool dropSuperfluous = true;
};

// The entry of `list` named `name` (ignoring case), or null.
TableBaseInfo *FindTableEntry(const std::deque<Ptr<TableBaseInfo>> &list, std::string_view name);

// True for the tables the system keeps in every database (the id table and
// the trigger table): never offered as superfluous.
bool IsSystemTable(std::string_view name);

// What one run did: a sentence per group made, skipped or failed, and the
// notes on what applying leaves as it is.
struct SchemaSyncOutcome {
    bool refused = false;  // nothing was changed: the file cannot be applied
    std::vector<std::string> done, skipped, failed, notes;
    // The closing text for the operator.
    std::string Describe(const std::string &path, const std::string &dsn) const;
};

// Brings the data source `dataSource.name` in line with `file`. Questions
// and errors go through `layer`. A file name the engine would cut refuses
// the whole run before any change. A failing group is shown and the next
// step runs; a failing initial record passes out.
SchemaSyncOutcome ApplySchema(WindowLayer &layer, const DbInfo &file, const DbInfo &dataSource,
                              const SchemaSyncOptions &options = {});

// Reads the schema file and applies it to the data source `dsn`, with the
// closing message or the error. A file that cannot be read, was not read to
// its end or names no table changes nothing.
void ApplySchemaFile(WindowLayer &layer, const std::string &path, const std::string &dsn,
                     const SchemaSyncOptions &options = {});
