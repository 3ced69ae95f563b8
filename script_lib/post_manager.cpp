#include "script_lib/post_manager.h"

#include "db/db_cache.h"
#include "db/except_db.h"
#include "db/record_key_column.h"
#include "platform/xmsg.h"
#include "posting/post_record.h"
#include "script/builtin.h"
#include "script/url_arg_list.h"

namespace {

constexpr const char *kUnknownModeText = "unknown posting mode: ";
constexpr const char *kNoModeText =
    "the record has no posting mode: give insert, update or delete in the field PostMode or as the third argument";

bool NameIs(const std::string &name, const char *fixed) { return CompareIgnoreCase(name, fixed) == 0; }

}  // namespace

std::string BufToString(const Buf &buf) {
    if (const auto *s = dynamic_cast<const BufString *>(&buf))
        return s->Text();
    // Built from the length, so a zero byte inside the buffer does not end the text.
    return std::string(buf.Data(), buf.Length());
}

// A value without bytes (null, a boolean, an object) is refused naming its
// field: the script writer must see which entry of the map to mend.
void PostManager::AddValue(const std::string &name, const Datum &value) {
    Ptr<Buf> bytes;
    try {
        bytes = value.AsBuf();
    } catch (const xmsg &) {
        VTHROW(xmsg("the field '" + name + "' holds a value of type " + value.TypeName() +
                    ", which cannot be posted (post a text or a number, or remove the field to leave the column to "
                    "its default)"));
    }
    AddField(name, bytes);
}

// The locator setters refuse a text beyond its limit or holding a zero byte:
// a cut name or key would address another database, table or record.
void PostManager::AddField(const std::string &name, const Ptr<Buf> &bytes) {
    RefuseZeroByte(name, "the field name '" + std::string(name.c_str()) + "...'");
    if (NameIs(name, kPostModeField)) {
        SetMode(BufToString(*bytes));
        return;
    }
    if (NameIs(name, kDatabaseNameField)) {
        SetDatabaseNameBytes(bytes->View());
        return;
    }
    if (NameIs(name, kTableNameField)) {
        SetTableNameBytes(bytes->View());
        return;
    }
    if (NameIs(name, RecordKeyColumn))
        SetRecordKeyBytes(bytes->View());
    buffers_.push_back(bytes);
    record_.emplace_back(name.c_str(), bytes->Data(), bytes->Length());
}

void PostManager::SetMode(const std::string &keyword) {
    if (NameIs(keyword, kPostModeInsert))
        mode_ = PostMode::Insert;
    else if (NameIs(keyword, kPostModeUpdate))
        mode_ = PostMode::Update;
    else if (NameIs(keyword, kPostModeDelete))
        mode_ = PostMode::Delete;
    else
        VTHROW(xmsg(kUnknownModeText + keyword));
}

void PostManager::Insert() {
    // The second argument is true when no record key has been set.
    PostInsert(record_, GetRecordKey().empty(), *this);
    Finish();
}

void PostManager::Update() {
    PostUpdate(record_, *this);
    Finish();
}

void PostManager::Delete() {
    PostDelete(*this);
    Finish();
}

void PostManager::Post() {
    switch (mode_) {
    case PostMode::Insert: Insert(); return;
    case PostMode::Update: Update(); return;
    case PostMode::Delete: Delete(); return;
    case PostMode::Unset: break;
    }
    // Reached only for Unset, since the other cases return.
    VTHROW(xmsg(kNoModeText));
}

void PostManager::Finish() {
    if (DbCache::Running())
        DbCache::Flush(GetDatabaseName());
}

void FillPostManager(const URLArgList &map, PostManager &pm, const ExprFnArgList &args) {
    // An unknown mode word in the map throws here, even if a valid third argument follows.
    for (const auto &[name, holder] : map.Entries())
        pm.AddValue(name, AsURLArgValue(holder).GetValue());
    // Arguments are applied after the map so that they win: with update in the map and delete as
    // the third argument, the mode ends as Delete.
    if (ArgCount(args) > 0)
        pm.SetDatabaseNameBytes(ArgAsString(args, 0));
    if (ArgCount(args) > 1)
        pm.SetTableNameBytes(ArgAsString(args, 1));
    if (ArgCount(args) > 2)
        pm.SetMode(ArgAsString(args, 2));
}
