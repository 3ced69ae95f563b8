// DbInfo::ReadSchema: schema files into the schema model.
#include "db/schema_file.h"

#include <cctype>
#include <istream>
#include <vector>

#include "db/db_info.h"
#include "db/field.h"
#include "db/rrid.h"
#include "db/tokenizer.h"

namespace {

using namespace schema_words;

bool Is(std::string_view token, const char *word) { return NameEquals(token, word); }

// These words also end open-ended text: the schema's name and a view's select run until one of
// them turns up as a token.
bool IsStatementWord(std::string_view t) { return Is(t, kTable) || Is(t, kView) || Is(t, kRecord); }
// Adds the words that open a clause inside a table. They end an index's column list, and neither a
// name nor a field type can be one of them.
bool IsClauseOrStatementWord(std::string_view t) { return IsStatementWord(t) || Is(t, kField) || Is(t, kIndex); }

// Carriage returns and line feeds dropped, each TAB one blank: a view's
// select written over several lines arrives on one.
std::string FoldViewText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (c == '\r' || c == '\n')
            continue;
        // Nothing takes the place of a line end, so the blank between two lines has to come from
        // the text itself: "a,\r\n\tb" becomes "a, b", where the blank is the former TAB.
        out += c == '\t' ? ' ' : c;
    }
    return out;
}

// Signals a stop: the reading ends at the current token.
struct Stop {
    // Read copies these three into the outcome. An empty token stands for the end of the file, and
    // Describe words it that way.
    int line;
    std::string token;
    std::string reason;
};

// A descent parser with one method per statement or clause. Each Parse method is entered with its
// keyword as the current token, consumes it, and leaves the first token it does not use to its
// caller. A table or view joins schema_ only when its method returns, so a stop in the middle
// drops the half-read one, though the names it took stay in schema_.names.
class SchemaReader {
public:
    SchemaReader(std::istream &in, DbInfo &schema) : tok_(in, kSeparators), schema_(schema) {}

    void Read();

private:
    // Reports the current token, so it has to be called before that token is consumed. Once a name
    // has been taken, StopAt is used with the line and text kept from before.
    [[noreturn]] void StopHere(std::string reason) {
        throw Stop{tok_.Line(), std::string(tok_.More()), std::move(reason)};
    }
    [[noreturn]] static void StopAt(int line, std::string token, std::string reason) {
        throw Stop{line, std::move(token), std::move(reason)};
    }
    // The next token as a name; a missing name or a keyword stops, and so
    // does a name the engines would not keep as written: one with a control
    // or zero byte, or one longer than the catalogue buffers hold.
    std::string TakeName(const char *what, SchemaNameAt::What kind, const std::string &owner = {}) {
        const std::string_view t = tok_.More();
        if (t.empty() || IsClauseOrStatementWord(t))
            StopHere(std::string(what) + " needs a name here");
        // The line is kept before Next moves past the name, so that the stops below and the entry
        // in schema_.names point at the name itself.
        const int line = tok_.Line();
        std::string name(tok_.Next());
        // The bytes are compared unsigned: as signed chars the bytes of a UTF-8 letter would be
        // negative, fall below 0x20 and be refused.
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7f)
                StopAt(line, name, std::string("the name of ") + what + " holds a control or zero byte");
        if (name.size() > TableBaseInfo::kMaxName)
            StopAt(line, name.substr(0, 40) + "...",
                   std::string("the name of ") + what + " is longer than " + std::to_string(TableBaseInfo::kMaxName) +
                       " characters");
        // Callers rely on this entry being the last one: they read the line of the name just taken
        // from schema_.names.back().
        schema_.names.push_back(SchemaNameAt{kind, name, line, owner});
        return name;
    }
    // A table or view whose name an earlier one has (ignoring case) stops.
    void CheckNewEntryName(const std::string &name, const char *what) {
        // Call this straight after TakeName, while the last entry is still the table's or view's
        // own name. The new entry is not in schema_.tables yet, so FindTable cannot find it as its
        // own duplicate.
        const SchemaNameAt &at = schema_.names.back();
        if (const TableBaseInfo *other = schema_.FindTable(name))
            StopAt(at.line, name,
                   std::string(what) + " " + name + " has the name of the " +
                       (other->Kind() == TableBaseInfo::kView ? "view " : "table ") + other->name + " before it");
        // Tables, views and indexes share one set of names. This catches an index that came first;
        // ParseIndex catches the opposite order.
        for (const std::string &index : indexNames_)
            if (NameEquals(index, name))
                StopAt(at.line, name, std::string(what) + " " + name + " has the name of the index " + index);
    }

    void ParseBody();
    Ptr<TableBaseInfo> ParseTable();
    Ptr<Field> ParseField(const TableInfo &table);
    void ParseIndex(IndexInfo &index, const std::string &table);
    Ptr<TableBaseInfo> ParseView();
    std::string ParseRecord();
    static bool LookupKeyTypeName(std::string_view name) {
        return Is(name, kRecordKeyType) || Is(name, kRecordKeyTypeShort);
    }

    Tokenizer tok_;
    DbInfo &schema_;
    // Both engines name indexes per database: one name, one index.
    std::vector<std::string> indexNames_;
    const TableInfo *owner_ = nullptr;  // the table whose field is read
};

// Turns each Stop into an outcome, so a syntax error does not leave here as an exception. What
// ParseBody stored before the stop remains in schema_.
void SchemaReader::Read() {
    SchemaReadOutcome &outcome = schema_.schemaRead;
    outcome = SchemaReadOutcome();
    // The header word is only looked at here; ParseBody consumes it. An empty file also ends up
    // here, with an empty token.
    if (!Is(tok_.More(), kHeader)) {
        outcome.state = SchemaReadOutcome::State::NoHeader;
        outcome.line = tok_.Line();
        outcome.token = std::string(tok_.More());
        outcome.reason = std::string("a schema file starts with the word ") + kHeader;
        return;
    }
    try {
        ParseBody();
        outcome.state = SchemaReadOutcome::State::Complete;
    } catch (Stop &stop) {
        outcome.state = SchemaReadOutcome::State::Stopped;
        outcome.line = stop.line;
        outcome.token = std::move(stop.token);
        outcome.reason = std::move(stop.reason);
    }
}

void SchemaReader::ParseBody() {
    tok_.Next();
    schema_.name = std::string(tok_.More());
    // The schema's name is optional and may have several words. In "schema table T" the word after
    // the header already opens a statement, so the name is cleared again and the token stays for
    // the loop below.
    if (!schema_.name.empty() && !IsStatementWord(schema_.name)) {
        tok_.Next();
        while (!tok_.More().empty() && !IsStatementWord(tok_.More()))
            schema_.name += tok_.Token();
    } else {
        schema_.name.clear();
    }
    for (std::string_view t = tok_.More(); !t.empty(); t = tok_.More()) {
        if (Is(t, kTable)) {
            schema_.tables.push_back(ParseTable());
        } else if (Is(t, kView)) {
            schema_.tables.push_back(ParseView());
        } else if (Is(t, kRecord)) {
            std::string text = ParseRecord();
            // A record with nothing between its two words is accepted but not stored.
            if (!text.empty())
                schema_.records.push_back(RecordInfo{std::move(text)});
        } else {
            StopHere(std::string("expected ") + kTable + ", " + kView + " or " + kRecord);
        }
    }
}

// Fields and indexes may come in any order, and index columns are not compared with the fields
// here. A word that opens neither ends the table without an error; ParseBody then takes it as the
// next statement or stops at it, with this table already stored.
Ptr<TableBaseInfo> SchemaReader::ParseTable() {
    tok_.Next();
    Ptr<TableInfo> table(new TableInfo);
    table->type = TableBaseInfo::kTableType;
    table->name = TakeName("a table", SchemaNameAt::What::Table);
    CheckNewEntryName(table->name, "the table");
    for (std::string_view t = tok_.More(); !t.empty(); t = tok_.More()) {
        if (Is(t, kField)) {
            table->fields.push_back(ParseField(*table));
        } else if (Is(t, kIndex)) {
            table->indexes.emplace_back();
            ParseIndex(table->indexes.back(), table->name);
        } else {
            break;
        }
    }
    if (table->fields.empty())
        StopHere("the table " + table->name + " needs at least one field");
    return Ptr<TableBaseInfo>(table);
}

Ptr<Field> SchemaReader::ParseField(const TableInfo &table) {
    owner_ = &table;
    const std::string &owner = table.name;
    tok_.Next();
    Ptr<Field> field(new Field);
    field->SetName(TakeName("a field", SchemaNameAt::What::Field, owner));
    if (const Field *other = owner_->fields.Find(field->Name()))
        StopAt(schema_.names.back().line, field->Name(),
               "the table " + owner + " names the field " + other->Name() + " twice");
    // Copied, because the type's text is still needed after the tokenizer moves on and
    // SqlTypeByName takes a terminated string.
    const std::string type(tok_.More());
    if (type.empty() || IsClauseOrStatementWord(type))
        StopHere("the field " + field->Name() + " needs a type");
    // Looked at before SqlTypeByName, so the key words get the type and length that RRID gives its
    // own key text.
    if (LookupKeyTypeName(type)) {
        tok_.Next();
        field->SetSqlType(RRID::SqlType());
        field->SetSize(int32_t(RRID::TextLength()));
        // A size written after it changes nothing.
        if (!tok_.More().empty() && std::isdigit(static_cast<unsigned char>(tok_.More()[0])))
            tok_.Next();
        return field;
    }
    const int32_t code = SqlTypeByName(type.c_str());
    if (code == sqltype::None)
        StopHere("unknown type name for the field " + field->Name());
    tok_.Next();
    field->SetSqlType(code);
    const std::string_view size = tok_.More();
    // A signed size gets its own message here. Left alone, it would end the table and be reported
    // as an unexpected statement.
    if (!size.empty() && (size[0] == '+' || size[0] == '-'))
        StopHere("a field size is a number without a sign");
    if (!size.empty() && std::isdigit(static_cast<unsigned char>(size[0]))) {
        int64_t value = 0;
        for (size_t i = 0; i < size.size() && std::isdigit(static_cast<unsigned char>(size[i])); ++i) {
            value = value * 10 + (size[i] - '0');
            // Tested after each digit, so value is at most 2147483647 before the next
            // multiplication and the int64_t cannot overflow. For 2147483648 the first nine digits
            // pass as 214748364 and the tenth stops the reading.
            if (value > INT32_MAX)
                StopHere("the size of the field " + field->Name() + " is too large");
        }
        tok_.Next();
        field->SetSize(int32_t(value));
    }
    return field;
}

void SchemaReader::ParseIndex(IndexInfo &index, const std::string &table) {
    tok_.Next();
    index.filter.clear();
    // An index allows duplicates unless the word unique stands directly before its name.
    index.nonUnique = 1;
    if (Is(tok_.More(), kUnique)) {
        tok_.Next();
        index.nonUnique = 0;
    }
    index.name = TakeName("an index", SchemaNameAt::What::Index, table);
    {
        const int line = schema_.names.back().line;
        for (const std::string &other : indexNames_)
            if (NameEquals(other, index.name))
                StopAt(line, index.name, "the index name " + index.name + " is used twice");
        if (const TableBaseInfo *entry = schema_.FindTable(index.name))
            StopAt(line, index.name, "the index " + index.name + " has the name of " + entry->name);
        // The table being read joins schema_.tables only after ParseTable returns, so FindTable
        // above cannot see it and its name needs this test of its own.
        if (NameEquals(index.name, table))
            StopAt(line, index.name, "the index " + index.name + " has the name of its table");
        indexNames_.push_back(index.name);
    }
    // A direction word belongs to the column before it: "A desc B" gives A descending and B with
    // the default order, which asc also leaves in place.
    for (std::string_view t = tok_.More(); !t.empty() && !IsClauseOrStatementWord(t); t = tok_.More()) {
        IndexColInfo column;
        column.name = std::string(tok_.Next());
        if (Is(tok_.More(), kAscending)) {
            tok_.Next();
        } else if (Is(tok_.More(), kDescending)) {
            tok_.Next();
            column.ascending = false;
        }
        index.columns.push_back(std::move(column));
    }
    if (index.columns.empty())
        StopHere("the index " + index.name + " needs at least one column");
}

Ptr<TableBaseInfo> SchemaReader::ParseView() {
    tok_.Next();
    Ptr<ViewInfo> view(new ViewInfo);
    view->type = TableBaseInfo::kViewType;
    view->name = TakeName("a view", SchemaNameAt::What::View);
    CheckNewEntryName(view->name, "the view");
    // The column names before the select are optional and carry no type or size. They are kept as
    // fields of the model; the select alone defines the view.
    for (std::string_view t = tok_.More(); !t.empty() && !Is(t, kSelect) && !IsStatementWord(t); t = tok_.More())
        view->fields.push_back(
            Ptr<Field>(new Field(TakeName("a view column", SchemaNameAt::What::ViewColumn, view->name).c_str(), 0, 0, nullptr)));
    if (!Is(tok_.More(), kSelect))
        StopHere("the view " + view->name + " needs its " + kSelect);
    // The select is kept as written apart from line ends and TABs, and runs to the next statement
    // word or the end of the file.
    view->definition = std::string(tok_.Next());
    while (!tok_.More().empty() && !IsStatementWord(tok_.More()))
        view->definition += FoldViewText(tok_.Token());
    return Ptr<TableBaseInfo>(view);
}

std::string SchemaReader::ParseRecord() {
    tok_.Next();
    // Kept so that a record without its end word is reported where it starts, not at the end of
    // the file where the lack is noticed.
    const int line = tok_.Line();
    // The record is kept exactly, comment characters included.
    tok_.SetSkipComments(false);
    std::string text;
    if (!Is(tok_.More(), kRecordEnd)) {
        text = std::string(tok_.Next());
        while (!tok_.More().empty() && !Is(tok_.More(), kRecordEnd))
            text += tok_.Token();
    }
    // Switched back before the end word is consumed, so comments after the record are skipped
    // again; the stop below also leaves the tokenizer in its usual mode.
    tok_.SetSkipComments(true);
    if (tok_.More().empty())
        throw Stop{line, kRecord, std::string("the record has no ") + kRecordEnd + " (the file is cut)"};
    tok_.Next();
    return text;
}

}  // namespace

std::string SchemaReadOutcome::Describe() const {
    switch (state) {
    case State::NotRead:
        return "no schema file was read";
    case State::NoHeader:
        return "line " + std::to_string(line) + (token.empty() ? " (end of file)" : ", \"" + token + "\"") +
               ": this is not a schema file; " + reason;
    case State::Complete:
        return "the schema file was read to its end";
    case State::Stopped:
        break;
    }
    return "line " + std::to_string(line) + (token.empty() ? ", at the end of the file" : ", at \"" + token + "\"") +
           ": " + reason;
}

// Adds to the schema: tables, records and names are appended, while the schema's name and outcome
// are replaced. A stopped reading still hands over all that was finished before the stop, so
// callers have to look at schemaRead. Name clashes are looked for within the one file, as the
// reader sees only the copy.
void DbInfo::ReadSchema(std::istream &in, DbInfo &schema) {
    // Parsed into a copy first: a file without header leaves the schema
    // as it was.
    DbInfo read;
    SchemaReader reader(in, read);
    reader.Read();
    if (read.schemaRead.state == SchemaReadOutcome::State::NoHeader) {
        schema.schemaRead = read.schemaRead;
        return;
    }
    schema.name = std::move(read.name);
    for (Ptr<TableBaseInfo> &t : read.tables)
        schema.tables.push_back(std::move(t));
    for (RecordInfo &r : read.records)
        schema.records.push_back(std::move(r));
    for (SchemaNameAt &n : read.names)
        schema.names.push_back(std::move(n));
    schema.schemaRead = read.schemaRead;
}

// An empty text means the schema can be used. A failed reading is reported first, and views alone
// do not count as a table.
std::string DbInfo::SchemaProblem() const {
    if (!schemaRead.Complete())
        return schemaRead.Describe();
    for (const Ptr<TableBaseInfo> &t : tables)
        if (t->Kind() == TableBaseInfo::kTable)
            return {};
    return "the schema names no table";
}

const char *SchemaNameAt::Word() const {
    switch (what) {
    case What::Table: return "table";
    case What::View: return "view";
    case What::Field: return "field";
    case What::Index: return "index";
    case What::ViewColumn: return "view column";
    }
    return "name";
}

// Reports the first name that is too long, or returns an empty text. Views and indexes are held to
// the table limit, and a limit of 0 means none is known. Lengths are bytes: with a limit of 63, a
// name of 40 two-byte letters has 80 and is reported.
std::string DbInfo::LongNameProblem(const NameLimits &limits) const {
    for (const SchemaNameAt &n : names) {
        // A view's column list is only listed: its select names the columns.
        if (n.what == SchemaNameAt::What::ViewColumn)
            continue;
        const bool column = n.what == SchemaNameAt::What::Field;
        const size_t limit = column ? limits.column : limits.table;
        if (limit == 0 || n.name.size() <= limit)
            continue;
        return "line " + std::to_string(n.line) + ": the " + n.Word() + " name " + n.name +
               (n.owner.empty() ? "" : " (of " + n.owner + ")") + " has " + std::to_string(n.name.size()) +
               " bytes; the database keeps at most " + std::to_string(limit) + " and would cut it";
    }
    return {};
}
