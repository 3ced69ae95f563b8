#include "admin/apply_schema.h"

#include <fstream>
#include <functional>
#include <exception>
#include <iostream>
#include <vector>

#include "admin/create_db.h"
#include "admin/window_layer.h"
#include "db/db_table.h"
#include "db/dialect.h"
#include "db/field_str_value.h"
#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/schema_objects.h"
#include "db/vdb_mgr.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

constexpr char kApplyCaption[] = "Apply schema";
constexpr char kNameSeparator[] = " ";

using EntryList = std::deque<Ptr<TableBaseInfo>>;

// Each name is followed by a space, the last one too, so the message can go on at once: Orders and
// Items give "Orders Items ", and the question reads "Create the tables and views Orders Items in
// ...".
std::string NamesText(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &n : names)
        text += n + kNameSeparator;
    return text;
}

// The indexes of a data-source table that use one of `fields`, but not
// those SQLite makes for a key constraint (they go only with the table).
std::vector<std::string> IndexesOver(const TableBaseInfo &table, const std::vector<std::string> &fields) {
    std::vector<std::string> names;
    const auto *t = dynamic_cast<const TableInfo *>(&table);
    if (!t)
        return names;
    for (const IndexInfo &index : t->indexes) {
        if (NameEquals(index.name.substr(0, 17), "sqlite_autoindex_"))
            continue;
        bool uses = false;
        for (const IndexColInfo &c : index.columns)
            for (const std::string &f : fields)
                uses = uses || NameEquals(c.name, f);
        if (uses)
            names.push_back(index.name);
    }
    return names;
}

FieldList CopyFields(const FieldList &fields) {
    FieldList copy;
    for (const Ptr<Field> &f : fields)
        copy.push_back(Ptr<Field>(new Field(*f)));
    return copy;
}

// A database error shows its numeric code before the reason, as in "(3) reason". The cast finds it
// behind the general exception type; anything else gives its what() text.
std::string ErrorText(const std::exception &e) {
    if (const auto *db = dynamic_cast<const ExceptDb *>(&e))
        return "(" + std::to_string(int(db->Code())) + ") " + db->Why();
    return e.what();
}

class SchemaSync {
public:
    SchemaSync(WindowLayer &layer, const DbInfo &file, const DbInfo &source, const SchemaSyncOptions &options)
        : layer_(layer), file_(file), source_(source), options_(options),
          report_(options.reportStream ? *options.reportStream : std::cerr) {}

    SchemaSyncOutcome Run();

private:
    // One group: reported, asked for, then made; an error ends the group.
    // `done` is the sentence the outcome keeps when it was made.
    void Group(const std::string &message, const char *caption, const std::string &errorPrefix,
               const std::string &done, const std::function<void(OdbcDb &)> &changes);
    // True when every name of the file fits the engine; else the run is
    // refused and shown.
    bool NamesFit();
    void NoteIndexes(const TableBaseInfo &fileEntry, const TableBaseInfo &present);
    void NoteWidths(OdbcDb &db, const std::string &table, const FieldList &wanted);
    void DropSuperfluous(OdbcDb &db, const EntryList &superfluous);

    WindowLayer &layer_;
    const DbInfo &file_;
    const DbInfo &source_;
    const SchemaSyncOptions &options_;
    std::ostream &report_;
    EntryList missing_;
    EntryList made_;  // the missing entries actually created
    bool created_ = false;
    SchemaSyncOutcome outcome_;
};

void SchemaSync::Group(const std::string &message, const char *caption, const std::string &errorPrefix,
                       const std::string &done, const std::function<void(OdbcDb &)> &changes) {
    if (options_.report)
        report_ << message << '\n';
    if (options_.confirm && !layer_.AskYesNo(caption, message)) {
        outcome_.skipped.push_back(message);
        return;
    }
    try {
        OdbcDb db(source_.name);
        changes(db);
        outcome_.done.push_back(done);
    } catch (const std::exception &e) {
        if (!dynamic_cast<const ExceptDb *>(&e) && !dynamic_cast<const xmsg *>(&e))
            throw;
        VTRACE(Error, "%s %s", errorPrefix.c_str(), ErrorText(e).c_str());
        outcome_.failed.push_back(errorPrefix + " " + ErrorText(e));
        layer_.ShowError(std::string(caption) + " failed", errorPrefix + " " + ErrorText(e));
    }
}

bool SchemaSync::NamesFit() {
    std::string problem;
    {
        OdbcDb db(source_.name);
        problem = SchemaNamesTooLong(db, file_);
    }
    if (problem.empty())
        return true;
    outcome_.refused = true;
    outcome_.failed.push_back("The schema file cannot be applied to " + source_.name + ": " + problem + ".");
    if (options_.report)
        report_ << outcome_.failed.back() << '\n';
    return false;
}

// Indexes are made with their tables only: one the file adds to a table
// that is there already is not made, and the report says so.
void SchemaSync::NoteIndexes(const TableBaseInfo &fileEntry, const TableBaseInfo &present) {
    const auto *wanted = dynamic_cast<const TableInfo *>(&fileEntry);
    const auto *have = dynamic_cast<const TableInfo *>(&present);
    if (!wanted || !have)
        return;
    for (const IndexInfo &index : wanted->indexes) {
        bool found = false;
        for (const IndexInfo &h : have->indexes)
            found = found || NameEquals(h.name, index.name);
        if (!found)
            outcome_.notes.push_back("The index " + index.name + " of the table " + present.name +
                                     " is not made: applying a schema file makes indexes only with new tables.");
    }
}

// A character field wider than the driver's type list allows for its
// type is made as the engine's text type without a width: the report says
// which, with the type it got.
void SchemaSync::NoteWidths(OdbcDb &db, const std::string &table, const FieldList &fields) {
    const FieldList columns = ReadTableFields(db, table.c_str());
    for (const Ptr<Field> &wanted : fields) {
        const Field *got = columns.Find(wanted->Name());
        if (!got || !IsCharSqlType(wanted->SqlType()) ||
            (got->SqlType() == wanted->SqlType() && got->Size() == wanted->Size()))
            continue;
        const char *wantedType = SqlTypeName(wanted->SqlType());
        outcome_.notes.push_back("The field " + wanted->Name() + " of the table " + table + " (" +
                                 (wantedType ? wantedType : "?") + " " + std::to_string(wanted->Size()) +
                                 ") is made as " + got->DriverTypeName() + " without a width.");
    }
}

// Views first, tables after them: PostgreSQL refuses to drop a table a
// view still uses. A view that another superfluous view uses goes once
// that one is gone, so views are tried again while some are dropped.
void SchemaSync::DropSuperfluous(OdbcDb &db, const EntryList &superfluous) {
    std::vector<const TableBaseInfo *> views;
    for (const Ptr<TableBaseInfo> &entry : superfluous)
        if (entry->Kind() == TableBaseInfo::kView)
            views.push_back(entry.Get());
    while (!views.empty()) {
        std::vector<const TableBaseInfo *> left;
        std::exception_ptr last;
        for (const TableBaseInfo *view : views) {
            try {
                db.DoSql(("DROP VIEW " + QuoteSqlName(view->name)).c_str());
            } catch (const ExceptDb &) {
                left.push_back(view);
                last = std::current_exception();
            }
        }
        if (left.size() == views.size())
            std::rethrow_exception(last);
        views = std::move(left);
    }
    for (const Ptr<TableBaseInfo> &entry : superfluous) {
        if (entry->Kind() == TableBaseInfo::kView)
            continue;
        DbTable table(db, entry->name.c_str());
        table.Drop();
    }
}

SchemaSyncOutcome SchemaSync::Run() {
    if (!NamesFit())
        return outcome_;
    EntryList common;
    std::vector<std::string> missingNames;
    for (const Ptr<TableBaseInfo> &entry : file_.tables) {
        if (!source_.FindTable(entry->name)) {
            missing_.push_back(entry);
            missingNames.push_back(entry->name);
        } else if (entry->Kind() == TableBaseInfo::kTable) {
            common.push_back(entry);
        }
    }
    const std::string where = "in the data source " + source_.name + ":";
    if (!missing_.empty() && options_.createMissing) {
        Group("Create the tables and views " + NamesText(missingNames) + "in " + source_.name + "?",
              "Create tables", "Creating tables " + where, "Created " + NamesText(missingNames), [&](OdbcDb &db) {
                  created_ = true;
                  for (const Ptr<TableBaseInfo> &entry : missing_) {
                      if (entry->Kind() == TableBaseInfo::kView)
                          CreateView(db, static_cast<const ViewInfo &>(*entry));
                      else {
                          // Creating chooses the driver's types into the
                          // fields: what the file said is kept first.
                          const FieldList wanted = CopyFields(entry->fields);
                          CreateTable(db, static_cast<const TableInfo &>(*entry));
                          NoteWidths(db, entry->name, wanted);
                      }
                      made_.push_back(entry);
                  }
              });
    }
    EntryList superfluous;
    std::vector<std::string> superfluousNames;
    for (const Ptr<TableBaseInfo> &entry : source_.tables) {
        if (!file_.FindTable(entry->name) && !IsSystemTable(entry->name)) {
            superfluous.push_back(entry);
            superfluousNames.push_back(entry->name);
        }
    }
    if (!superfluous.empty() && options_.dropSuperfluous) {
        Group("Drop the tables and views " + NamesText(superfluousNames) + "from " + source_.name +
                  "? Their rows are lost.",
              "Drop tables", "Dropping tables " + where, "Dropped " + NamesText(superfluousNames),
              [&](OdbcDb &db) { DropSuperfluous(db, superfluous); });
    }
    for (const Ptr<TableBaseInfo> &entry : common) {
        const TableBaseInfo &present = *source_.FindTable(entry->name);
        NoteIndexes(*entry, present);
        std::vector<const Field *> add;
        std::vector<std::string> addNames;
        for (const Ptr<Field> &f : entry->fields)
            if (!present.fields.Find(f->Name())) {
                add.push_back(f.Get());
                addNames.push_back(f->Name());
            }
        if (!add.empty() && options_.addFields) {
            Group("Add the fields " + NamesText(addNames) + "to the table " + present.name + "?", "Add fields",
                  "Adding fields to the table " + present.name + ":",
                  "Added the fields " + NamesText(addNames) + "to the table " + present.name, [&](OdbcDb &db) {
                      DbTable table(db, present.name.c_str());
                      for (const Field *f : add) {
                          Field copy(*f);
                          table.AddField(copy);
                      }
                  });
        }
        std::vector<std::string> drop;
        for (const Ptr<Field> &f : present.fields)
            if (!entry->fields.Find(f->Name()))
                drop.push_back(f->Name());
        if (!drop.empty() && options_.dropFields) {
            // PostgreSQL drops the indexes over a dropped column with it;
            // SQLite refuses the column while an index uses it. The
            // question names them, and on SQLite they go first, each field
            // with its indexes in one transaction.
            const std::vector<std::string> indexes = IndexesOver(present, drop);
            const std::string with = indexes.empty() ? "" : " with the indexes " + NamesText(indexes) + "over them";
            Group("Drop the fields " + NamesText(drop) + "from the table " + present.name + with +
                      "? Their values are lost.",
                  "Drop fields", "Dropping fields of the table " + present.name + ":",
                  "Dropped the fields " + NamesText(drop) + "of the table " + present.name + with, [&](OdbcDb &db) {
                      DbTable table(db, present.name.c_str());
                      const bool sqlite = db.GetDialect().Kind() == DialectKind::Sqlite;
                      for (const std::string &name : drop) {
                          Trx trx(db);
                          if (sqlite)
                              for (const std::string &index : IndexesOver(present, {name}))
                                  table.DropIndex(index.c_str());
                          table.DropField(name.c_str());
                          trx.Commit();
                      }
                  });
        }
    }
    if (options_.report)
        for (const std::string &note : outcome_.notes)
            report_ << note << '\n';
    if (!created_)
        return outcome_;
    TriggerCacheOff off;
    for (const RecordInfo &record : file_.records) {
        FieldStrRecord fields;
        ParseFieldStrValues(record.text.c_str(), fields);
        InsertInfo locator;
        TakeLocatorFields(fields, locator);
        // Tables made here only: one that failed to be made gets none.
        if (!FindTableEntry(made_, locator.GetTableName()))
            continue;
        if (options_.report)
            report_ << "Posting the initial record " << record.text << '\n';
        PostInitialRecord(source_.name, record.text);
    }
    return outcome_;
}

}  // namespace

// The first match wins. The result points at an object held by the list, so use it while the list
// keeps that entry.
TableBaseInfo *FindTableEntry(const EntryList &list, std::string_view name) {
    for (const Ptr<TableBaseInfo> &t : list)
        if (NameEquals(t->name, name))
            return t.Get();
    return nullptr;
}

bool IsSystemTable(std::string_view name) {
    return NameEquals(name, kIdTableName) || NameEquals(name, kTriggerTableName);
}

std::string SchemaSyncOutcome::Describe(const std::string &path, const std::string &dsn) const {
    if (refused)
        return failed.front() + " Nothing was changed.";
    std::string text;
    if (!failed.empty())
        text = "The schema file " + path + " was applied to " + dsn + " only in part.";
    else if (done.empty() && skipped.empty())
        text = "The schema file " + path + " matches " + dsn + "; nothing was changed.";
    else
        text = "The schema file " + path + " was applied to " + dsn + ".";
    const auto list = [&](const char *title, const std::vector<std::string> &lines) {
        if (lines.empty())
            return;
        text += std::string("\n") + title;
        for (const std::string &line : lines)
            text += "\n  " + line;
    };
    list("Done:", done);
    list("Failed:", failed);
    list("Skipped:", skipped);
    list("Left as it is:", notes);
    return text;
}

SchemaSyncOutcome ApplySchema(WindowLayer &layer, const DbInfo &file, const DbInfo &dataSource,
                              const SchemaSyncOptions &options) {
    return SchemaSync(layer, file, dataSource, options).Run();
}

void ApplySchemaFile(WindowLayer &layer, const std::string &path, const std::string &dsn,
                     const SchemaSyncOptions &options) {
    if (const std::string error = CheckReadable(path); !error.empty()) {
        layer.ShowError(kApplyCaption, error);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    DbInfo file;
    DbInfo::ReadSchema(in, file);
    if (const std::string problem = file.SchemaProblem(); !problem.empty()) {
        layer.ShowError(kApplyCaption,
                        "The schema file " + path + " cannot be used: " + problem + ". Nothing was changed.");
        return;
    }
    SchemaSyncOutcome outcome;
    try {
        DbInfo source(dsn.c_str());
        outcome = ApplySchema(layer, file, source, options);
    } catch (const ExceptDb &e) {
        layer.ShowError(kApplyCaption, "Applying the schema file " + path + " to " + dsn + " failed (" +
                                           std::to_string(int(e.Code())) + "): " + e.Why());
        return;
    }
    if (outcome.refused || !outcome.failed.empty())
        layer.ShowError(kApplyCaption, outcome.Describe(path, dsn));
    else
        layer.ShowMessage(kApplyCaption, outcome.Describe(path, dsn));
}
