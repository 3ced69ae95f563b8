// Script objects over parsed mail messages: the message, a position that
// walks its leaf sections, and one section.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/datum_method.h"
#include "core/ptr.h"
#include "mime/inbound_message.h"
#include "mime/mime_parser.h"

// A message and a section number; shared by an iterator and its copies.
class DatumMimeMessageSectionBase {
public:
    DatumMimeMessageSectionBase(const Ptr<InboundMimeMessage> &message, int32_t index)
        : message_(message), index_(index) {}

    const Ptr<InboundMimeMessage> &Message() const noexcept { return message_; }
    int32_t Index() const noexcept { return index_; }
    const MimeSection &Section() const { return message_->GetSection(index_); }
    bool AtEnd() const noexcept { return static_cast<size_t>(index_) >= message_->SectionCount(); }
    // Steps to the next leaf section, or to the end.
    void NextLeaf();
    // The same section of the same message object.
    bool SameSection(const DatumMimeMessageSectionBase &other) const noexcept {
        return index_ == other.index_ && message_.Get() == other.message_.Get();
    }

private:
    Ptr<InboundMimeMessage> message_;
    int32_t index_;
};

class DatumMimeMessageSection : public DatumMethod {
public:
    explicit DatumMimeMessageSection(const Ptr<DatumMimeMessageSectionBase> &position) : position_(position) {}
    const DatumMimeMessageSectionBase &Position() const noexcept { return *position_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumMimeMessageSection(position_); }
    static const char *StaticTypeName() noexcept { return "mimemessagesection"; }

private:
    Ptr<DatumMimeMessageSectionBase> position_;
};

class DatumMimeMessageIterator : public DatumMethod {
public:
    explicit DatumMimeMessageIterator(const Ptr<DatumMimeMessageSectionBase> &position) : position_(position) {}
    DatumMimeMessageSectionBase &Position() const noexcept { return *position_; }

    // Equal to another iterator at the same section of the same message
    // object; std::bad_cast for a value of another class.
    Datum Equal(const Datum &other) const override;
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumMimeMessageIterator(position_); }
    static const char *StaticTypeName() noexcept { return "mimemessageiterator"; }

private:
    Ptr<DatumMimeMessageSectionBase> position_;
};

class DatumMimeMessage : public DatumMethod {
public:
    explicit DatumMimeMessage(const Ptr<InboundMimeMessage> &message);
    const Ptr<InboundMimeMessage> &Message() const noexcept { return message_; }
    int32_t FirstLeaf() const noexcept { return firstLeaf_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumMimeMessage(*this); }
    static const char *StaticTypeName() noexcept { return "mimemessage"; }

    // The two content types of a simple message: a header block and one
    // text part that is no attachment.
    static constexpr const char *kSimpleHeaderType = kMimeHeaderType;
    static constexpr const char *kSimpleBodyType = kMimeDefaultType;

private:
    DatumMimeMessage(const DatumMimeMessage &) = default;
    void FindFirstLeaf();

    Ptr<InboundMimeMessage> message_;
    int32_t firstLeaf_ = 0;
};

// The section number a script passes, checked as a number (NaN, below 0,
// at or above count raise xmsg naming it and count) and then truncated.
int32_t CheckedSectionNumber(double n, size_t count);

// The method tables, for the tests of their order.
std::span<const MethodEntry> MimeSectionMethodTable();
std::span<const MethodEntry> MimeIteratorMethodTable();
std::span<const MethodEntry> MimeMessageMethodTable();
