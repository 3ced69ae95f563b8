// A stored mail message: its bytes (shared, never copied) and its index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/buf.h"
#include "core/ptr.h"
#include "mime/mime_index.h"

class MimeHeaderObserver;

class InboundMimeMessage {
public:
    // Parses the bytes.
    explicit InboundMimeMessage(const Ptr<Buf> &bytes, MimeHeaderObserver *observer = nullptr);
    // Takes a saved index instead of parsing; raises xmsg when the index is
    // damaged or a section lies outside the bytes. A null bytes pointer
    // takes the index alone (nothing can be decoded then).
    InboundMimeMessage(const Ptr<Buf> &bytes, std::string_view indexText);
    // A body with a separate header text: the header is the top-level
    // header block (encoded words left as they are); offsets are in body.
    InboundMimeMessage(const Ptr<Buf> &body, std::string_view headerText, bool);

    InboundMimeMessage(const InboundMimeMessage &) = delete;
    InboundMimeMessage &operator=(const InboundMimeMessage &) = delete;

    size_t SectionCount() const noexcept { return table_.size(); }
    // Section i; xmsg when i is not below SectionCount.
    const MimeSection &GetSection(int64_t i) const;
    // The decoded content of section i, a new SizeableBuf; damaged, when
    // given, tells whether the encoded data was damaged.
    Ptr<Buf> DecodeSection(int64_t i, bool *damaged = nullptr) const;
    const MimeIndex &Index() const noexcept { return index_; }
    const Ptr<Buf> &Bytes() const noexcept { return bytes_; }

    // Appends this message's named attachments, re-encoded as base64 parts,
    // to a base image with its index text (both empty: a new image);
    // outText and outImage receive the result.
    void Compose(std::string_view baseText, const Ptr<Buf> &baseImage, std::string &outText,
                 Ptr<Buf> &outImage) const;

    // Steps the part cursor to the next leaf that is no attachment: its
    // disposition parameter and decoded content; false when none is left.
    bool NextInlinePart(std::string &param, Ptr<Buf> &content);
    // The disposition parameter of the first named attachment, or empty.
    std::string FirstAttachmentParam() const;

private:
    void BuildTable();

    Ptr<Buf> bytes_;
    MimeIndex index_;
    std::vector<MimeSection *> table_;
    int32_t cursor_ = 0;
};

// The decoded content of a section of the message bytes; xmsg when the
// section lies outside them. Damaged encoded data gives what could be
// decoded, and sets damaged when it is given.
Ptr<Buf> DecodeMimeSection(const MimeSection &section, const Buf &bytes, bool *damaged = nullptr);
