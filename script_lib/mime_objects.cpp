#include "script_lib/mime_objects.h"

#include <cmath>
#include <typeinfo>

#include "core/str_printf.h"
#include "platform/xmsg.h"
#include "script/builtin.h"
#include "script_lib/mime_data.h"

int32_t CheckedSectionNumber(double n, size_t count) {
    // The negated test refuses NaN along with negative numbers, and comparing as double before the
    // cast keeps infinity and huge values out of int32_t.
    if (!(n >= 0) || n >= static_cast<double>(count))
        VTHROW(xmsg(StrPrintf("section %g does not exist: the message has %zu sections", n, count)));
    // Fractions are cut off: with 3 sections 2.9 passes and gives section 2, while -0.5 was
    // refused above.
    return static_cast<int32_t>(n);
}

void DatumMimeMessageSectionBase::NextLeaf() {
    const size_t count = message_->SectionCount();
    // At the end nothing moves, so the index never grows past the count.
    if (static_cast<size_t>(index_) >= count)
        return;
    // Leaves the current section first, then skips those that are not leaves: if section 1 of 3 is
    // not a leaf, a step from 0 lands on 2. The bound is tested before GetSection, so running out
    // of leaves stops at the count.
    ++index_;
    while (static_cast<size_t>(index_) < count && !message_->GetSection(index_).IsLeaf())
        ++index_;
}

namespace {

const DatumMimeMessageSectionBase &PositionOf(const Datum &self) {
    return static_cast<const DatumMimeMessageSection &>(self).Position();
}

// Also checks that the script passed no arguments, so the functions that use it need no check of
// their own.
const MimeSection &SectionOf(const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    return PositionOf(self).Section();
}

void SectionContentType(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = MakeString(SectionOf(self, args).GetContentType());
}

void SectionDecodedData(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumMimeMessageSectionBase &position = PositionOf(self);
    bool damaged = false;
    Ptr<Buf> bytes = position.Message()->DecodeSection(position.Index(), &damaged);
    result = MakeDatum<DatumMimeDecodedData>(bytes, damaged);
}

void SectionFileName(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = MakeString(SectionOf(self, args).GetFileName());
}

void SectionIndex(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(PositionOf(self).Index());
}

void SectionIsAttachment(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = MakeBool(SectionOf(self, args).IsAttachment());
}

void SectionMediaType(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = MakeString(SectionOf(self, args).MediaType());
}

void SectionSubtype(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = MakeString(SectionOf(self, args).Subtype());
}

constexpr MethodEntry kSectionMethods[] = {
    {"contentType", &SectionContentType}, {"decodedData", &SectionDecodedData},
    {"fileName", &SectionFileName},       {"index", &SectionIndex},
    {"isAttachment", &SectionIsAttachment}, {"mediaType", &SectionMediaType},
    {"subtype", &SectionSubtype},
};

// Returns a changeable position from a const value: the position is a separate object, and next
// moves it for the iterator and its copies alike.
DatumMimeMessageSectionBase &IteratorPosition(const Datum &self) {
    return static_cast<const DatumMimeMessageIterator &>(self).Position();
}

void IteratorAtEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(IteratorPosition(self).AtEnd());
}

void IteratorNext(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    IteratorPosition(self).NextLeaf();
    result = self;  // the iterator itself: its copies share the position
}

void IteratorSection(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumMimeMessageSectionBase &position = IteratorPosition(self);
    // At the end the index equals the section count, and a section value made from it would point
    // at nothing.
    if (position.AtEnd())
        VTHROW(xmsg(StrPrintf("%s is at its end: there is no section to take", self.TypeName())));
    // The section gets a position of its own, so a later next on the iterator does not move it.
    result = MakeDatum<DatumMimeMessageSection>(
        Ptr<DatumMimeMessageSectionBase>(new DatumMimeMessageSectionBase(position.Message(), position.Index())));
}

constexpr MethodEntry kIteratorMethods[] = {
    {"atEnd", &IteratorAtEnd},
    {"next", &IteratorNext},
    {"section", &IteratorSection},
};

const DatumMimeMessage &MessageOf(const Datum &self) { return static_cast<const DatumMimeMessage &>(self); }

// A new position for each call keeps iterators of the same message independent of each other.
Datum NewIterator(const Ptr<InboundMimeMessage> &message, int32_t index) {
    return MakeDatum<DatumMimeMessageIterator>(
        Ptr<DatumMimeMessageSectionBase>(new DatumMimeMessageSectionBase(message, index)));
}

void MessageIndexText(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(MessageOf(self).Message()->Index().WriteText());
}

void MessageIsSimple(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const InboundMimeMessage &m = *MessageOf(self).Message();
    // The count is tested first, so sections 0 and 1 are looked at only when both exist. Types are
    // compared ignoring case, and a second section of the right type still fails when it is an
    // attachment.
    result = MakeBool(m.SectionCount() == 2 &&
                      CompareIgnoreCase(m.GetSection(0).GetContentType(), DatumMimeMessage::kSimpleHeaderType) == 0 &&
                      !m.GetSection(1).IsAttachment() &&
                      CompareIgnoreCase(m.GetSection(1).GetContentType(), DatumMimeMessage::kSimpleBodyType) == 0);
}

void MessageSectionAt(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const Ptr<InboundMimeMessage> &message = MessageOf(self).Message();
    // Unlike the iterators this accepts sections that are not leaves, numbered from 0.
    const int32_t n = CheckedSectionNumber(ArgAsNumber(args, 0), message->SectionCount());
    result = MakeDatum<DatumMimeMessageSection>(
        Ptr<DatumMimeMessageSectionBase>(new DatumMimeMessageSectionBase(message, n)));
}

void MessageSections(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // In a message without leaves FirstLeaf is the section count, so the iterator starts at the
    // end and a loop over it does nothing.
    result = NewIterator(MessageOf(self).Message(), MessageOf(self).FirstLeaf());
}

void MessageSectionsEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const Ptr<InboundMimeMessage> &message = MessageOf(self).Message();
    // The same index at which NextLeaf stops, so a stepped iterator can be compared with this one
    // to end a loop.
    result = NewIterator(message, static_cast<int32_t>(message->SectionCount()));
}

// Names are in alphabetical order, as in the other method tables; keep a new entry in its place.
constexpr MethodEntry kMessageMethods[] = {
    {"indexText", &MessageIndexText}, {"isSimple", &MessageIsSimple},       {"sectionAt", &MessageSectionAt},
    {"sections", &MessageSections},   {"sectionsEnd", &MessageSectionsEnd},
};

}  // namespace

std::span<const MethodEntry> MimeSectionMethodTable() { return kSectionMethods; }
std::span<const MethodEntry> MimeIteratorMethodTable() { return kIteratorMethods; }
std::span<const MethodEntry> MimeMessageMethodTable() { return kMessageMethods; }

Datum DatumMimeMessageSection::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kSectionMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

Datum DatumMimeMessageIterator::Equal(const Datum &other) const {
    // Throws std::bad_cast when the other value is not a message iterator.
    const auto &that = dynamic_cast<const DatumMimeMessageIterator &>(other.Letter());
    return MakeBool(position_->SameSection(*that.position_));
}

Datum DatumMimeMessageIterator::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kIteratorMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

// The search reads message_, so it runs after the initializer has set it; its result is kept, and
// sections need not search again.
DatumMimeMessage::DatumMimeMessage(const Ptr<InboundMimeMessage> &message) : message_(message) { FindFirstLeaf(); }

void DatumMimeMessage::FindFirstLeaf() {
    const size_t count = message_->SectionCount();
    size_t i = 0;
    // Ends at the count when no section is a leaf, which is also the end index of the iterators.
    while (i < count && !message_->GetSection(static_cast<int64_t>(i)).IsLeaf())
        ++i;
    firstLeaf_ = static_cast<int32_t>(i);
}

Datum DatumMimeMessage::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kMessageMethods, name, args, result))
        return result;
    // Names outside the message table are left to the base class.
    return DatumMethod::CallMethod(name, args);
}
