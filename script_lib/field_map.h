// Field maps: a record held as named values, ordered by name ignoring case.
// The map (DatumFieldMap), a position in it (DatumFieldMapIterator) and one
// entry (DatumField) are script objects; all of them made from one map share
// its URLArgList, so a change through any of them is seen by all.
//
// An iterator's position is the name of the entry it stands on, looked up
// again on each use: an entry removed meanwhile gives the end-position error
// instead of touching freed memory, and stepping goes on from where it stood.
#pragma once

#include <span>
#include <string>

#include "core/datum_method.h"
#include "core/ptr.h"
#include "db/field.h"
#include "db/field_value.h"
#include "script/url_arg_list.h"

// A URLArgList filled from column descriptions with each type's empty value.
class DatumMap : public URLArgList {
public:
    // The unsupported-type error for a column scripts cannot hold.
    explicit DatumMap(const FieldList &fields);
};

// Each column of the row under its name with its script value; a later
// column of the same name replaces an earlier one.
Ptr<URLArgList> RowToFieldMap(const FieldValueList &row);

class DatumFieldMap : public DatumMethod {
public:
    explicit DatumFieldMap(const Ptr<URLArgList> &map) : map_(map) {}
    const Ptr<URLArgList> &Map() const noexcept { return map_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumFieldMap(map_); }
    static const char *StaticTypeName() noexcept { return "fieldmap"; }

private:
    Ptr<URLArgList> map_;
};

// Where an iterator stands: an entry's name, or the end.
struct FieldMapPosition {
    bool atEnd = true;
    std::string name;
};

class DatumFieldMapIterator : public DatumMethod {
public:
    DatumFieldMapIterator(const Ptr<URLArgList> &map, const Ptr<FieldMapPosition> &position)
        : map_(map), position_(position) {}

    Datum Equal(const Datum &other) const override;
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumFieldMapIterator(map_, position_); }
    static const char *StaticTypeName() noexcept { return "fieldmapiterator"; }

    URLArgList &Map() const noexcept { return *map_; }
    FieldMapPosition &Position() const noexcept { return *position_; }
    // The current entry; the end-position error when the position is the end
    // or its entry is gone.
    URLArgList::Iterator RequireCurrent() const;

private:
    Ptr<URLArgList> map_;
    Ptr<FieldMapPosition> position_;
};

class DatumField : public DatumMethod {
public:
    DatumField(std::string name, const Ptr<NamedArgValue> &holder) : name_(std::move(name)), holder_(holder) {}

    const std::string &Name() const noexcept { return name_; }
    URLArgValue &Holder() const { return AsURLArgValue(holder_); }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumField(name_, holder_); }
    static const char *StaticTypeName() noexcept { return "field"; }

private:
    std::string name_;
    Ptr<NamedArgValue> holder_;
};

// The method tables, for the order tests and the reference check.
std::span<const MethodEntry> FieldMapMethodTable();
std::span<const MethodEntry> FieldMapIteratorMethodTable();
std::span<const MethodEntry> FieldMethodTable();
