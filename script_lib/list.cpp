/*
 * Gives scripts a list with iterators, and builds such lists from separated text, a row or column
 * descriptions. Lists and iterators work on one shared DatumListBase. An iterator stores a mark,
 * and its index is the mark minus the body's front; pushing and popping at the front move front,
 * so marks keep pointing at their elements. Erase and Insert through an iterator shift elements in
 * the middle, so they raise the body's generation, and RequireValid refuses other iterators that
 * still carry the older one.
 */
#include "script_lib/list.h"

#include <cmath>

#include "core/str_printf.h"
#include "platform/xmsg.h"
#include "script/builtin.h"
#include "script/url_arg_list.h"
#include "script_lib/db_value.h"
#include "script_lib/holds_itself.h"
#include "script_lib/field_map.h"

namespace {

constexpr const char *kSeparatorText = "the separator must be exactly one character";
constexpr const char *kQuoteText = "the quote must be empty or one character";
constexpr const char *kIndexFormat = "index %g is outside the list (the last index is %g)";
constexpr const char *kEmptyText = ": the list is empty";
constexpr const char *kAtEndText = ": there is no element at this position";

// One field from pos: text between two quotes may hold the separator, a
// doubled quote inside them stands for one. Returns the position behind the
// separator, or npos when the field ended at the end of the text.
size_t ReadField(std::string &field, std::string_view text, size_t pos, char sep, int quote) {
    // With a comma and the double quote, the text "b,""c",d is read from 0 as b,"c and the result
    // is 8, the position of d. Quotes may also open in the middle of a field; the text around them
    // joins the same field.
    field.clear();
    while (pos < text.size() && text[pos] != sep) {
        if (quote < 0 || text[pos] != static_cast<char>(quote)) {
            field.push_back(text[pos++]);
            continue;
        }
        ++pos;  // opening quote
        for (;;) {
            while (pos < text.size() && text[pos] != static_cast<char>(quote))
                field.push_back(text[pos++]);
            if (pos >= text.size())
                return std::string_view::npos;  // never closed: the rest is the field
            ++pos;
            // A second quote right behind the first is data and the quoted part goes on; anything
            // else closes it, and the outer loop looks for the separator again.
            if (pos >= text.size() || text[pos] != static_cast<char>(quote))
                break;
            field.push_back(text[pos++]);
        }
    }
    // A separator that is the last character gives pos + 1 equal to the text size, not npos, so
    // the caller reads one more, empty field.
    return pos < text.size() ? pos + 1 : std::string_view::npos;
}

const DatumList &AsList(const Datum &self) { return static_cast<const DatumList &>(self); }
const DatumListIterator &AsIter(const Datum &self) { return static_cast<const DatumListIterator &>(self); }

Datum MakeIterator(const Ptr<DatumListBase> &body, bool atEnd) {
    Ptr<ListPosition> pos(new ListPosition());
    // An empty list has no first element, so Begin gives an end iterator there too. At the end,
    // mark and generation are not used until Previous sets them anew.
    pos->atEnd = atEnd || body->items.empty();
    pos->mark = body->front;
    pos->generation = body->generation;
    return MakeDatum<DatumListIterator>(body, pos);
}

// Drops the fraction, so 1.9 selects element 1 and -0.5 selects element 0.
size_t RequireIndex(const DatumListBase &body, double index) {
    const double t = std::isnan(index) ? index : std::trunc(index);
    const double last = static_cast<double>(body.items.size()) - 1;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well. In an empty list last is -1 and no index passes. The cast below needs this check,
    // since converting an out-of-range double is undefined.
    if (!(t >= 0 && t <= last))
        VTHROW(xmsg(StrPrintf(kIndexFormat, t, last)));
    return static_cast<size_t>(t);
}

void RequireNotEmpty(const DatumList &list) {
    if (list.Body()->items.empty())
        VTHROW(xmsg(std::string(list.TypeName()) + kEmptyText));
}

// ---------------------------------------------------------------- list

void ListSetAt(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    DatumListBase &body = *AsList(self).Body();
    // Both the index and the value are checked before the element is replaced, so an error leaves
    // the list unchanged. Positions do not move, so the generation stays.
    const size_t index = RequireIndex(body, ArgAsNumber(args, 0));
    RefuseSelfHolding(ArgAt(args, 1), &body, "list");
    body.items[index] = ArgAt(args, 1);
    result = ArgAt(args, 1);
}

void ListGet(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    DatumListBase &body = *AsList(self).Body();
    result = body.items[RequireIndex(body, ArgAsNumber(args, 0))];
}

void ListFirst(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    RequireNotEmpty(AsList(self));
    result = AsList(self).Body()->items.front();
}

void ListLast(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    RequireNotEmpty(AsList(self));
    result = AsList(self).Body()->items.back();
}

void ListPopFront(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    RequireNotEmpty(AsList(self));
    DatumListBase &body = *AsList(self).Body();
    // Copied first, because pop_front destroys the element.
    Datum value = body.items.front();
    body.items.pop_front();
    // Keeps iterators on their elements: with front 0, the second element has mark 1 and index 1;
    // after the pop front is 1 and its index is 0. An iterator on the removed element now gets
    // index -1 and the error.
    ++body.front;
    result = value;
}

void ListPopBack(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    RequireNotEmpty(AsList(self));
    DatumListBase &body = *AsList(self).Body();
    Datum value = body.items.back();
    // Front stays, since the elements before the last keep their indexes. An iterator on the
    // removed element now has an index equal to the size, which RequireValid refuses.
    body.items.pop_back();
    result = value;
}

void ListPushBack(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    RefuseSelfHolding(ArgAt(args, 0), AsList(self).Body().Get(), "list");
    AsList(self).Body()->items.push_back(ArgAt(args, 0));
    result = MakeNull();
}

void ListPushFront(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    DatumListBase &body = *AsList(self).Body();
    RefuseSelfHolding(ArgAt(args, 0), &body, "list");
    body.items.push_front(ArgAt(args, 0));
    // The new element takes the mark below the old front. With front going from 0 to -1, an
    // iterator with mark 1 moves from index 1 to 2, where its element now stands.
    --body.front;
    result = MakeNull();
}

void ListBegin(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeIterator(AsList(self).Body(), false);
}

void ListEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeIterator(AsList(self).Body(), true);
}

void ListCopy(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // The copy has a body of its own, so iterators of the original do not follow it and never
    // compare equal to iterators made from the copy.
    Ptr<DatumListBase> body(new DatumListBase());
    body->items = AsList(self).Body()->items;
    result = MakeDatum<DatumList>(body);
}

void ListCount(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(static_cast<double>(AsList(self).Body()->items.size()));
}

// Sorted by name, like the iterator table below; a new method belongs in its sorted place.
constexpr MethodEntry kListMethods[] = {
    {"Begin", ListBegin},       {"Copy", ListCopy},         {"Count", ListCount},       {"End", ListEnd},
    {"First", ListFirst},       {"Get", ListGet},           {"Last", ListLast},         {"PopBack", ListPopBack},
    {"PopFront", ListPopFront}, {"PushBack", ListPushBack}, {"PushFront", ListPushFront}, {"SetAt", ListSetAt},
};

// ---------------------------------------------------------------- iterator

void IterAssign(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const DatumListIterator &iter = AsIter(self);
    // Throws at the end or on an outdated position, before the value is checked or stored.
    const size_t index = iter.RequireCurrent();
    RefuseSelfHolding(ArgAt(args, 0), &iter.Body(), "list");
    iter.Body().items[index] = ArgAt(args, 0);
    result = MakeNull();
}

void IterAtEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(AsIter(self).Position().atEnd);
}

void IterErase(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumListIterator &iter = AsIter(self);
    DatumListBase &body = iter.Body();
    const size_t index = iter.RequireCurrent();
    Datum value = body.items[index];
    body.items.erase(body.items.begin() + static_cast<std::ptrdiff_t>(index));
    // Elements behind the gap have moved down by one, so old marks would name the wrong ones.
    // Every other iterator not at the end is refused from here on, even one in front of the gap.
    ++body.generation;
    ListPosition &pos = iter.Position();
    // This iterator gets the new generation and goes to the first element, not to the one after
    // the gap: erasing c from a, b, c, d leaves it on a.
    pos.atEnd = body.items.empty();
    pos.mark = body.front;
    pos.generation = body.generation;
    result = value;
}

void IterValue(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumListIterator &iter = AsIter(self);
    result = iter.Body().items[iter.RequireCurrent()];
}

// Inserts before the current element (appends at the end); the iterator
// stays on its element or at the end.
void IterInsert(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const DatumListIterator &iter = AsIter(self);
    DatumListBase &body = iter.Body();
    ListPosition &pos = iter.Position();
    // Checked before either branch changes the list.
    RefuseSelfHolding(ArgAt(args, 0), &body, "list");
    if (pos.atEnd) {
        body.items.push_back(ArgAt(args, 0));
    } else {
        const size_t index = iter.RequireValid();
        body.items.insert(body.items.begin() + static_cast<std::ptrdiff_t>(index), ArgAt(args, 0));
        // The current element has moved up by one: inserting x before b in a, b gives a, x, b, and
        // b goes from index 1 to 2.
        ++pos.mark;
    }
    ++body.generation;
    // Without this the iterator's own next use would be refused as outdated.
    pos.generation = body.generation;
    result = self;
}

void IterNext(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumListIterator &iter = AsIter(self);
    ListPosition &pos = iter.Position();
    if (!pos.atEnd) {
        const size_t index = iter.RequireValid();
        // On the last element only the flag changes; a further Next at the end does nothing.
        if (index + 1 >= iter.Body().items.size())
            pos.atEnd = true;
        else
            ++pos.mark;
    }
    result = self;
}

void IterPrevious(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumListIterator &iter = AsIter(self);
    DatumListBase &body = iter.Body();
    ListPosition &pos = iter.Position();
    if (pos.atEnd) {
        if (!body.items.empty()) {
            pos.atEnd = false;
            // The mark of the last element: with front -1 and three elements it is -1 + 3 - 1 = 1,
            // which gives index 1 - (-1) = 2. Taking the current generation too lets an end
            // iterator step back after any earlier change to the list.
            pos.mark = body.front + static_cast<int64_t>(body.items.size()) - 1;
            pos.generation = body.generation;
        }
    } else if (iter.RequireValid() > 0) {
        // Reached only from index 1 upwards; on the first element the position stays.
        --pos.mark;
    }
    result = self;
}

constexpr MethodEntry kIteratorMethods[] = {
    {"Assign", IterAssign}, {"AtEnd", IterAtEnd}, {"Erase", IterErase},       {"Insert", IterInsert},
    {"Next", IterNext},     {"Previous", IterPrevious}, {"Value", IterValue},
};

}  // namespace

// An empty text gives an empty list, not one empty field. Otherwise there is one element more than
// there are separators outside quotes: "a,,b" split at commas gives a, an empty text and b.
Ptr<DatumListBase> SplitToList(std::string_view text, std::string_view separator, std::string_view quote) {
    if (separator.size() != 1)
        VTHROW(xmsg(kSeparatorText));
    if (quote.size() > 1)
        VTHROW(xmsg(kQuoteText));
    Ptr<DatumListBase> body(new DatumListBase());
    if (text.empty())
        return body;
    // -1 means no quoting. Going through unsigned char keeps a quote byte above 127 from turning
    // negative and being taken for that mark.
    const int q = quote.empty() ? -1 : static_cast<unsigned char>(quote[0]);
    std::string field;
    size_t pos = 0;
    do {
        pos = ReadField(field, text, pos, separator[0], q);
        body->items.push_back(MakeString(field));
    } while (pos != std::string_view::npos);
    return body;
}

// Each column becomes a field with its own new holder. Columns of the same name all stay, in row
// order, where RowToFieldMap keeps one.
Ptr<DatumListBase> RowToList(const FieldValueList &row) {
    Ptr<DatumListBase> body(new DatumListBase());
    for (const Ptr<FieldValueBase> &value : row)
        body->items.push_back(MakeDatum<DatumField>(
            value->GetField().Name(), Ptr<NamedArgValue>(new URLArgValue(FieldToDatum(*value)))));
    return body;
}

// Like RowToList, but the values come from the column types alone.
Ptr<DatumListBase> ColumnsToList(const FieldList &fields) {
    Ptr<DatumListBase> body(new DatumListBase());
    for (const Ptr<Field> &field : fields)
        body->items.push_back(MakeDatum<DatumField>(
            field->Name(), Ptr<NamedArgValue>(new URLArgValue(SqlValueToDatum(field->SqlType())))));
    return body;
}

Datum DatumList::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kListMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

// Turns the mark into an index. The end counts as valid and gives the size, whatever the
// generation, so callers that need an element test atEnd themselves or use RequireCurrent.
size_t DatumListIterator::RequireValid() const {
    const ListPosition &pos = *position_;
    if (pos.atEnd)
        return body_->items.size();
    // Signed, because the mark lies below front once its element was popped from the front.
    const int64_t index = pos.mark - body_->front;
    if (pos.generation != body_->generation || index < 0 || index >= static_cast<int64_t>(body_->items.size()))
        VTHROW(xmsg(std::string(TypeName()) + kAtEndText));
    return static_cast<size_t>(index);
}

size_t DatumListIterator::RequireCurrent() const {
    if (position_->atEnd)
        VTHROW(xmsg(std::string(TypeName()) + kAtEndText));
    return RequireValid();
}

Datum DatumListIterator::Equal(const Datum &other) const {
    // Throws std::bad_cast when other is not a list iterator.
    const auto &o = dynamic_cast<const DatumListIterator &>(other.Letter());
    if (body_.Get() != o.body_.Get())
        return MakeBool(false);
    // At the end the mark may be left over from an earlier element, so only the flags are
    // compared.
    if (position_->atEnd || o.position_->atEnd)
        return MakeBool(position_->atEnd == o.position_->atEnd);
    return MakeBool(position_->mark == o.position_->mark);
}

Datum DatumListIterator::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kIteratorMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> ListMethodTable() { return kListMethods; }
std::span<const MethodEntry> ListIteratorMethodTable() { return kIteratorMethods; }
