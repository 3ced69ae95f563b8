// Posting from scripts: a field map becomes a record locator, a record of
// name/value pairs and a posting mode, and is posted as an insert, update or
// delete. The pairs borrow the bytes of the script values; the PostManager
// keeps those buffers alive until the posting ends.
//
// Four field names of a map are the locator and the mode, never columns:
// kPostModeField, kDatabaseNameField, kTableNameField and the record-key
// column (which is also posted as a column).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/buf.h"
#include "core/datum.h"
#include "core/expr_fn_arg_list.h"
#include "core/ptr.h"
#include "db/field_str_value.h"
#include "posting/insert_info.h"

class URLArgList;

inline constexpr char kPostModeField[] = "PostMode";
inline constexpr char kPostModeInsert[] = "insert";
inline constexpr char kPostModeUpdate[] = "update";
inline constexpr char kPostModeDelete[] = "delete";

enum class PostMode : int32_t { Insert = 0, Update = 1, Delete = 2, Unset = 3 };

class PostManager : public InsertInfo {
public:
    PostManager() = default;

    // The value's bytes (Datum::AsBuf) under the name.
    void AddValue(const std::string &name, const Datum &value);
    // Routes one named value: the mode, database and table fields set the
    // locator or the mode; the key field sets the key and is posted too;
    // every other name is posted.
    void AddField(const std::string &name, const Ptr<Buf> &bytes);
    // insert, update or delete, ignoring case; xmsg naming any other word.
    void SetMode(const std::string &keyword);
    PostMode Mode() const noexcept { return mode_; }

    void Insert();
    void Update();
    void Delete();
    // By the mode; xmsg when none was set.
    void Post();

    const std::deque<FieldStrValue> &Record() const noexcept { return record_; }

private:
    // After a successful posting: queries opened later see the change.
    void Finish();

    std::deque<FieldStrValue> record_;
    std::vector<Ptr<Buf>> buffers_;
    PostMode mode_ = PostMode::Unset;
};

// The map's entries in name order, then the optional arguments database
// [, table [, mode]], which override the map's locator and mode fields.
void FillPostManager(const URLArgList &map, PostManager &pm, const ExprFnArgList &args);

// The buffer's bytes as text.
std::string BufToString(const Buf &buf);
