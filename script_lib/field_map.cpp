/*
 * Gives scripts the methods of field maps, their iterators and their single fields. A call enters
 * through CallMethod, which searches the class's table and runs the matching function on self; a
 * name not found there goes on to DatumMethod. Functions that store a value call RefuseSelfHolding
 * first, so a refused value changes nothing. An iterator keeps a name instead of a C++ iterator:
 * Assign, Erase, Field, Name and Value find the entry again through RequireCurrent, while Next and
 * Previous search around the name.
 */
#include "script_lib/field_map.h"

#include "core/str_printf.h"
#include "platform/xmsg.h"
#include "script/builtin.h"
#include "script_lib/db_value.h"
#include "script_lib/holds_itself.h"
#include "script_lib/post_manager.h"

// SqlValueToDatum gets the column type alone, with no row value. An error it raises leaves the
// constructor, so no half-filled map comes into use.
DatumMap::DatumMap(const FieldList &fields) {
    for (const Ptr<Field> &field : fields)
        Set(field->Name(), SqlValueToDatum(field->SqlType()));
}

Ptr<URLArgList> RowToFieldMap(const FieldValueList &row) {
    Ptr<URLArgList> map(new URLArgList());
    for (const Ptr<FieldValueBase> &value : row)
        map->Set(value->GetField().Name(), FieldToDatum(*value));
    return map;
}

namespace {

constexpr const char *kAtEndText = ": there is no entry at this position";
constexpr const char *kNoEntryText = "the field map has no entry ";

// These casts are unchecked. They hold because each function stands only in the table of its own
// class, and only that class's CallMethod searches the table.
const DatumFieldMap &AsMap(const Datum &self) { return static_cast<const DatumFieldMap &>(self); }
const DatumFieldMapIterator &AsIter(const Datum &self) { return static_cast<const DatumFieldMapIterator &>(self); }
const DatumField &AsField(const Datum &self) { return static_cast<const DatumField &>(self); }

// Turns a container iterator into a stored name. A new FieldMapPosition starts at the end, so an
// iterator equal to end(), as for an empty map or a failed Find, needs no further work.
Datum MakeIterator(const Ptr<URLArgList> &map, URLArgList::ConstIterator at) {
    Ptr<FieldMapPosition> position(new FieldMapPosition());
    if (at != map->Entries().end()) {
        position->atEnd = false;
        position->name = at->first;
    }
    return MakeDatum<DatumFieldMapIterator>(map, position);
}

URLArgList::Iterator FindOrThrow(URLArgList &map, const std::string &name) {
    auto it = map.Find(name);
    if (it == map.End())
        VTHROW(xmsg(kNoEntryText + name));
    return it;
}

// ---------------------------------------------------------------- the map

void MapSet(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    const std::string &name = ArgAsString(args, 0);
    // Must come before Set: once a map is stored inside itself, its count can no longer fall to
    // zero.
    RefuseSelfHolding(ArgAt(args, 1), AsMap(self).Map().Get(), "map");
    AsMap(self).Map()->Set(name, ArgAt(args, 1));
    result = ArgAt(args, 1);
}

void MapBegin(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const Ptr<URLArgList> &map = AsMap(self).Map();
    result = MakeIterator(map, map->Entries().begin());
}

void MapEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const Ptr<URLArgList> &map = AsMap(self).Map();
    result = MakeIterator(map, map->Entries().end());
}

void MapCopy(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // Builds a second URLArgList, where Clone would only share the pointer to this one.
    result = MakeDatum<DatumFieldMap>(Ptr<URLArgList>(new URLArgList(*AsMap(self).Map())));
}

// Run is the PostManager operation, fixed at compile time. The order matters: FillPostManager
// hands over the map and the script's optional arguments, Run acts on them, and only then is the
// record key read as the result. The manager lives for this one call.
template <void (PostManager::*Run)()>
void MapPost(Datum &result, const Datum &self, ExprFnArgList &args, std::size_t maxArgs) {
    CheckArgRange(args, 0, maxArgs);
    PostManager pm;
    FillPostManager(*AsMap(self).Map(), pm, args);
    (pm.*Run)();
    result = MakeString(pm.GetRecordKey());
}

void MapDeleteRecord(Datum &result, const Datum &self, ExprFnArgList &args) {
    MapPost<&PostManager::Delete>(result, self, args, 2);
}
void MapInsertRecord(Datum &result, const Datum &self, ExprFnArgList &args) {
    MapPost<&PostManager::Insert>(result, self, args, 2);
}
// Takes up to three arguments where the delete, insert and update forms take two.
void MapPostRecord(Datum &result, const Datum &self, ExprFnArgList &args) {
    MapPost<&PostManager::Post>(result, self, args, 3);
}
void MapUpdateRecord(Datum &result, const Datum &self, ExprFnArgList &args) {
    MapPost<&PostManager::Update>(result, self, args, 2);
}

void MapRemove(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // A script gets Erase's answer as a boolean here; the error for a missing name belongs to Get
    // and Field.
    result = MakeBool(AsMap(self).Map()->Erase(ArgAsString(args, 0)));
}

void MapHas(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    URLArgList &map = *AsMap(self).Map();
    result = MakeBool(map.Find(ArgAsString(args, 0)) != map.End());
}

void MapField(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    auto it = FindOrThrow(*AsMap(self).Map(), ArgAsString(args, 0));
    // The field shares the entry's value holder, so Assign on the field changes the value seen
    // through the map. Its name is the key as the map spells it, which may differ in case from the
    // argument.
    result = MakeDatum<DatumField>(it->first, it->second);
}

void MapFind(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const Ptr<URLArgList> &map = AsMap(self).Map();
    // A missing name gives an iterator at the end, not an error, so a script can test the result
    // with AtEnd.
    result = MakeIterator(map, map->Find(ArgAsString(args, 0)));
}

void MapGet(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    auto it = FindOrThrow(*AsMap(self).Map(), ArgAsString(args, 0));
    result = AsURLArgValue(it->second).GetValue();
}

void MapCount(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(static_cast<double>(AsMap(self).Map()->Entries().size()));
}

void MapQueryText(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(AsMap(self).Map()->ToQueryText());
}

// Sorted by name, as are the two tables below. The order tests read them through the functions at
// the end, so a new method belongs in its sorted place.
constexpr MethodEntry kFieldMapMethods[] = {
    {"Begin", MapBegin},
    {"Copy", MapCopy},
    {"Count", MapCount},
    {"DeleteRecord", MapDeleteRecord},
    {"End", MapEnd},
    {"Field", MapField},
    {"Find", MapFind},
    {"Get", MapGet},
    {"Has", MapHas},
    {"InsertRecord", MapInsertRecord},
    {"PostRecord", MapPostRecord},
    {"QueryText", MapQueryText},
    {"Remove", MapRemove},
    {"Set", MapSet},
    {"UpdateRecord", MapUpdateRecord},
};

// ---------------------------------------------------------------- iterator

void IterAssign(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // The entry is found before anything is stored: at the end position, or when the entry has
    // been removed, the call throws and changes nothing.
    auto it = AsIter(self).RequireCurrent();
    RefuseSelfHolding(ArgAt(args, 0), &AsIter(self).Map(), "map");
    AsURLArgValue(it->second).SetValue(ArgAt(args, 0));
    result = ArgAt(args, 0);
}

void IterAtEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(AsIter(self).Position().atEnd);
}

void IterErase(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumFieldMapIterator &iter = AsIter(self);
    auto it = iter.RequireCurrent();
    // Copied out before the erase, which invalidates the iterator and drops the map's reference to
    // the holder.
    Datum value = AsURLArgValue(it->second).GetValue();
    URLArgList &map = iter.Map();
    map.Entries().erase(it);
    FieldMapPosition &pos = iter.Position();
    // The iterator goes to the first entry, not to the one after the erased entry: erasing b from
    // a, b, c leaves it on a. Erasing the only entry leaves it at the end.
    pos.atEnd = map.Entries().empty();
    pos.name = pos.atEnd ? std::string() : map.Entries().begin()->first;
    result = value;
}

void IterField(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    auto it = AsIter(self).RequireCurrent();
    result = MakeDatum<DatumField>(it->first, it->second);
}

void IterValue(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = AsURLArgValue(AsIter(self).RequireCurrent()->second).GetValue();
}

void IterName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(AsIter(self).RequireCurrent()->first);
}

// Steps from the stored name, whether or not its entry is still there.
void IterNext(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumFieldMapIterator &iter = AsIter(self);
    FieldMapPosition &pos = iter.Position();
    if (!pos.atEnd) {
        auto &entries = iter.Map().Entries();
        // upper_bound finds the first name after the stored one even if that entry is gone: with b
        // removed from a, b, c, the step from b still reaches c.
        auto next = entries.upper_bound(pos.name);
        pos.atEnd = next == entries.end();
        pos.name = pos.atEnd ? std::string() : next->first;
    }
    // Returning self hands back the same shared position, so the result and the original iterator
    // move together.
    result = self;
}

void IterPrevious(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumFieldMapIterator &iter = AsIter(self);
    FieldMapPosition &pos = iter.Position();
    auto &entries = iter.Map().Entries();
    // The entry before the stored name; on the first entry the position stays.
    auto here = pos.atEnd ? entries.end() : entries.lower_bound(pos.name);
    // At the end position, here is end(), so the step reaches the last entry. The test also covers
    // an empty map, where begin() equals end() and std::prev would be invalid.
    if (here != entries.begin()) {
        pos.atEnd = false;
        pos.name = std::prev(here)->first;
    }
    result = self;
}

constexpr MethodEntry kIteratorMethods[] = {
    {"Assign", IterAssign}, {"AtEnd", IterAtEnd}, {"Erase", IterErase},       {"Field", IterField},
    {"Name", IterName},     {"Next", IterNext},   {"Previous", IterPrevious}, {"Value", IterValue},
};

// ---------------------------------------------------------------- field

void FieldAssign(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // The body passed is this entry's holder, not a map. Storing the map that contains the entry
    // is still refused, because the walk through that map meets the holder.
    RefuseSelfHolding(ArgAt(args, 0), &AsField(self).Holder(), "field");
    AsField(self).Holder().SetValue(ArgAt(args, 0));
    result = ArgAt(args, 0);
}

void FieldName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(AsField(self).Name());
}

void FieldValueTypeName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // Names the type of the value held now, which an Assign may have changed.
    result = MakeString(AsField(self).Holder().GetValue().TypeName());
}

void FieldValue(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = AsField(self).Holder().GetValue();
}

constexpr MethodEntry kFieldMethods[] = {
    {"Assign", FieldAssign},
    {"Name", FieldName},
    {"Value", FieldValue},
    {"ValueTypeName", FieldValueTypeName},
};

}  // namespace

Datum DatumFieldMap::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kFieldMapMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

// The result is good only until the entry is erased, so callers use it within the same call and do
// not keep it.
URLArgList::Iterator DatumFieldMapIterator::RequireCurrent() const {
    if (!position_->atEnd) {
        auto it = map_->Find(position_->name);
        if (it != map_->End())
            return it;
    }
    VTHROW(xmsg(std::string(TypeName()) + kAtEndText));
}

Datum DatumFieldMapIterator::Equal(const Datum &other) const {
    // A reference cast throws std::bad_cast when other is not a field map iterator.
    const auto &o = dynamic_cast<const DatumFieldMapIterator &>(other.Letter());
    if (map_.Get() != o.map_.Get())
        return MakeBool(false);
    // The name is empty at the end and must not be compared: two end positions are equal, and an
    // end never equals an entry.
    if (position_->atEnd || o.position_->atEnd)
        return MakeBool(position_->atEnd == o.position_->atEnd);
    // Compares stored names without looking them up, so two iterators on the same removed entry
    // still compare equal.
    return MakeBool(CompareIgnoreCase(position_->name, o.position_->name) == 0);
}

Datum DatumFieldMapIterator::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kIteratorMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

Datum DatumField::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kFieldMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> FieldMapMethodTable() { return kFieldMapMethods; }
std::span<const MethodEntry> FieldMapIteratorMethodTable() { return kIteratorMethods; }
std::span<const MethodEntry> FieldMethodTable() { return kFieldMethods; }
