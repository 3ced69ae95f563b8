// The schema model of one data source: its tables and views with their
// fields and indexes, and the initial records a new database receives.
// Filled from the ODBC catalogue of an existing data source, or from a
// schema file.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/ptr.h"
#include "db/field.h"

class TableBaseInfo {
public:
    // The catalogue's type names of a table and a view.
    static constexpr const char *kTableType = "TABLE";
    static constexpr const char *kViewType = "VIEW";
    enum Kind : int32_t { kUnknown = 0, kTable = 1, kView = 2 };
    // Names hold at most this many characters, as the catalogue buffers do.
    static constexpr size_t kMaxName = 127;

    TableBaseInfo() = default;
    virtual ~TableBaseInfo();

    // 1 table, 2 view, 0 for any other type text (worked out again each time).
    int32_t Kind() const;

    std::string name;
    std::string type;
    mutable int32_t kind = kUnknown;
    FieldList fields;
    // Why the catalogue could not tell the fields of this entry (a view
    // over a table or column that is gone); empty when it could.
    std::string readProblem;
};

struct IndexColInfo {
    std::string name;
    bool ascending = true;
};

struct IndexInfo {
    int16_t nonUnique = 0;  // 0 unique, 1 not unique
    std::string name;
    std::deque<IndexColInfo> columns;
    std::string filter;
};

class TableInfo : public TableBaseInfo {
public:
    std::deque<IndexInfo> indexes;
};

class ViewInfo : public TableBaseInfo {
public:
    std::string definition;  // the view's select text (schema files only)
};

// An initial record in url-encoded form.
struct RecordInfo {
    std::string text;
};

// A name a schema file gives, with the line it stands on (schema files
// only): what the engine checks need to point the operator at.
struct SchemaNameAt {
    enum class What { Table, View, Field, Index, ViewColumn };
    What what;
    std::string name;
    int line = 0;
    std::string owner;  // the table or view of a field, index or view column
    // "table", "field", ...
    const char *Word() const;
};

// The longest names an engine keeps, in bytes; 0 where the driver sets no
// limit.
struct NameLimits {
    size_t table = 0;   // tables, views and indexes
    size_t column = 0;  // fields and view columns
};

// How far reading a schema file got: the header was not there, the whole
// file was read, or the reading stopped at a token it could not use.
struct SchemaReadOutcome {
    enum class State { NotRead, NoHeader, Complete, Stopped };
    State state = State::NotRead;
    int line = 0;       // where the reading stopped (State::Stopped)
    std::string token;  // the token met there; empty at the end of the file
    std::string reason;

    bool HeaderFound() const { return state == State::Complete || state == State::Stopped; }
    bool Complete() const { return state == State::Complete; }
    // One sentence for the operator.
    std::string Describe() const;
};

class DbInfo {
public:
    DbInfo() = default;
    // Keeps the data-source name and reads its catalogue; what opening the
    // data source or reading its catalogue raises leaves the constructor.
    explicit DbInfo(const char *dataSource);

    // Fills the table list from the catalogue of the data source `name`.
    // Raises ExceptOdbcDb when a catalogue call fails: a silently empty or
    // partial schema would make a dump write nothing. A view whose columns
    // cannot be read is listed without fields, with its readProblem, so
    // that it can be dropped.
    void ReadFromDataSource();
    std::deque<Ptr<TableBaseInfo>> &Tables() { return tables; }
    // The first table or view whose name equals name ignoring case, or null.
    TableBaseInfo *FindTable(std::string_view name) const;

    // Reads a schema file into `schema` and records the outcome in
    // schema.schemaRead. Without the header the schema stays as it was.
    static void ReadSchema(std::istream &in, DbInfo &schema);
    // Why the schema cannot be used to make or change a database (not read
    // whole, or no table), or empty.
    std::string SchemaProblem() const;
    // The first name of a schema file that is longer than `limits` allow,
    // as one sentence naming its line; empty when every name fits.
    std::string LongNameProblem(const NameLimits &limits) const;

    std::string name;
    std::deque<Ptr<TableBaseInfo>> tables;
    std::deque<RecordInfo> records;
    SchemaReadOutcome schemaRead;
    std::deque<SchemaNameAt> names;  // schema files only, in file order
};
