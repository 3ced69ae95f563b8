#include "admin/apply_schema.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include "admin/create_db.h"
#include "admin/window_layer.h"
#include "db/db_table.h"
#include "db/field_str_value.h"
#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/schema_objects.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "platform/xmsg.h"
#include "trace_net/trace.h"

namespace {

constexpr char kApplyCaption[] = "Apply schema";
constexpr char kNameSeparator[] = " ";

using EntryList = std::deque<Ptr<TableBaseInfo>>;

std::string NamesText(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &n : names)
        text += n + kNameSeparator;
    return text;
}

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

    void Run();

private:
    // One group: reported, asked for, then made; an error ends the group.
    void Group(const std::string &message, const char *caption, const std::string &errorPrefix,
               const std::function<void(OdbcDb &)> &changes);

    WindowLayer &layer_;
    const DbInfo &file_;
    const DbInfo &source_;
    const SchemaSyncOptions &options_;
    std::ostream &report_;
    EntryList missing_;
    EntryList made_;  // the missing entries actually created
    bool created_ = false;
};

void SchemaSync::Group(const std::string &message, const char *caption, const std::string &errorPrefix,
                       const std::function<void(OdbcDb &)> &changes) {
    if (options_.report)
        report_ << message << '\n';
    if (options_.confirm && !layer_.AskYesNo(caption, message))
        return;
    try {
        OdbcDb db(source_.name);
        changes(db);
    } catch (const std::exception &e) {
        if (!dynamic_cast<const ExceptDb *>(&e) && !dynamic_cast<const xmsg *>(&e))
            throw;
        VTRACE(Error, "%s %s", errorPrefix.c_str(), ErrorText(e).c_str());
        layer_.ShowError(std::string(caption) + " failed", errorPrefix + " " + ErrorText(e));
    }
}

void SchemaSync::Run() {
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
              "Create tables", "Creating tables " + where, [&](OdbcDb &db) {
                  created_ = true;
                  for (const Ptr<TableBaseInfo> &entry : missing_) {
                      if (entry->Kind() == TableBaseInfo::kView)
                          CreateView(db, static_cast<const ViewInfo &>(*entry));
                      else
                          CreateTable(db, static_cast<const TableInfo &>(*entry));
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
              "Drop tables", "Dropping tables " + where, [&](OdbcDb &db) {
                  for (const Ptr<TableBaseInfo> &entry : superfluous) {
                      if (entry->Kind() == TableBaseInfo::kView) {
                          db.DoSql(("DROP VIEW " + QuoteSqlName(entry->name)).c_str());
                      } else {
                          DbTable table(db, entry->name.c_str());
                          table.Drop();
                      }
                  }
              });
    }
    for (const Ptr<TableBaseInfo> &entry : common) {
        const TableBaseInfo &present = *source_.FindTable(entry->name);
        std::vector<const Field *> add;
        std::vector<std::string> addNames;
        for (const Ptr<Field> &f : entry->fields)
            if (!present.fields.Find(f->Name())) {
                add.push_back(f.Get());
                addNames.push_back(f->Name());
            }
        if (!add.empty() && options_.addFields) {
            Group("Add the fields " + NamesText(addNames) + "to the table " + present.name + "?", "Add fields",
                  "Adding fields to the table " + present.name + ":", [&](OdbcDb &db) {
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
            Group("Drop the fields " + NamesText(drop) + "from the table " + present.name + "? Their values are lost.",
                  "Drop fields", "Dropping fields of the table " + present.name + ":", [&](OdbcDb &db) {
                      DbTable table(db, present.name.c_str());
                      for (const std::string &name : drop)
                          table.DropField(name.c_str());
                  });
        }
    }
    if (!created_)
        return;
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
}

}  // namespace

TableBaseInfo *FindTableEntry(const EntryList &list, std::string_view name) {
    for (const Ptr<TableBaseInfo> &t : list)
        if (NameEquals(t->name, name))
            return t.Get();
    return nullptr;
}

bool IsSystemTable(std::string_view name) {
    return NameEquals(name, kIdTableName) || NameEquals(name, kTriggerTableName);
}

void ApplySchema(WindowLayer &layer, const DbInfo &file, const DbInfo &dataSource, const SchemaSyncOptions &options) {
    SchemaSync(layer, file, dataSource, options).Run();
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
    try {
        DbInfo source(dsn.c_str());
        ApplySchema(layer, file, source, options);
    } catch (const ExceptDb &e) {
        layer.ShowError(kApplyCaption, "Applying the schema file " + path + " to " + dsn + " failed (" +
                                           std::to_string(int(e.Code())) + "): " + e.Why());
        return;
    }
    layer.ShowMessage(kApplyCaption, "The schema file " + path + " was applied to " + dsn + ".");
}
