// Script lists: an ordered sequence of values of any class, with access at
// both ends and by index. A list value (DatumList) and its iterators
// (DatumListIterator) share one body; copies of an iterator share its
// position, so stepping one steps all.
//
// A position is the end, or an element counted from a front mark that
// PushFront and PopFront move: a position keeps its element while elements
// come and go at either end. Insert and Erase through an iterator change the
// body's generation; any other iterator still standing on an element then
// refuses with the end-position error, as does one whose element is gone.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "core/datum_method.h"
#include "core/ptr.h"
#include "db/field.h"
#include "db/field_value.h"

struct DatumListBase {
    std::deque<Datum> items;
    // The mark of items[0]: PushFront lowers it, PopFront raises it.
    int64_t front = 0;
    // Raised by Insert and Erase through an iterator.
    uint64_t generation = 0;
};

// The fields of text split at separator (one character), honouring quote
// (empty or one character): n separators outside quotes give n + 1 fields.
// The empty text gives an empty list; a NUL byte is an ordinary character.
Ptr<DatumListBase> SplitToList(std::string_view text, std::string_view separator, std::string_view quote);
// One field per column of the row, holding the column's script value.
Ptr<DatumListBase> RowToList(const FieldValueList &row);
// One field per column, holding its type's empty value.
Ptr<DatumListBase> ColumnsToList(const FieldList &fields);

class DatumList : public DatumMethod {
public:
    DatumList() : body_(new DatumListBase()) {}
    explicit DatumList(const Ptr<DatumListBase> &body) : body_(body) {}
    const Ptr<DatumListBase> &Body() const noexcept { return body_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumList(body_); }
    static const char *StaticTypeName() noexcept { return "list"; }

private:
    Ptr<DatumListBase> body_;
};

struct ListPosition {
    bool atEnd = true;
    int64_t mark = 0;         // the element's mark (front + index)
    uint64_t generation = 0;  // the body's generation when it was taken
};

class DatumListIterator : public DatumMethod {
public:
    DatumListIterator(const Ptr<DatumListBase> &body, const Ptr<ListPosition> &position)
        : body_(body), position_(position) {}

    Datum Equal(const Datum &other) const override;
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumListIterator(body_, position_); }
    static const char *StaticTypeName() noexcept { return "listiterator"; }

    DatumListBase &Body() const noexcept { return *body_; }
    ListPosition &Position() const noexcept { return *position_; }
    // The element's index, or the end-position error when the position is
    // stale or its element gone.
    size_t RequireValid() const;
    // As RequireValid, and the end is refused too.
    size_t RequireCurrent() const;

private:
    Ptr<DatumListBase> body_;
    Ptr<ListPosition> position_;
};

std::span<const MethodEntry> ListMethodTable();
std::span<const MethodEntry> ListIteratorMethodTable();
