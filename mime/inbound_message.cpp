#include "mime/inbound_message.h"

#include <algorithm>

#include "core/base64.h"
#include "core/string_less.h"
#include "core/str_printf.h"
#include "mime/mime_decoder.h"
#include "mime/mime_parser.h"
#include "mime/mime_words.h"
#include "mime/msg_fields.h"
#include "platform/xmsg.h"

InboundMimeMessage::InboundMimeMessage(const Ptr<Buf> &bytes, MimeHeaderObserver *observer) : bytes_(bytes) {
    if (bytes_)
        ParseMimeMessage(index_, observer, bytes_->Data(), bytes_->Length());
    BuildTable();
}

InboundMimeMessage::InboundMimeMessage(const Ptr<Buf> &bytes, std::string_view indexText) : bytes_(bytes) {
    index_.ReadText(indexText);
    if (bytes_)
        index_.CheckAgainst(bytes_->Length());
    BuildTable();
}

// The unnamed bool carries no value; it only tells this overload from the one taking index text.
// The header must reach the parser before the body, and Finish runs even when there is no body.
InboundMimeMessage::InboundMimeMessage(const Ptr<Buf> &body, std::string_view headerText, bool) : bytes_(body) {
    MimeParser parser(index_, nullptr, false);
    parser.ReadTopHeader(headerText);
    if (bytes_)
        parser.Feed(bytes_->Data(), bytes_->Length());
    parser.Finish();
    BuildTable();
}

// The table holds addresses of sections inside index_, so it must be built again after any change
// to the section list.
void InboundMimeMessage::BuildTable() {
    table_.clear();
    table_.reserve(index_.SectionCount());
    for (MimeSection &s : index_.Sections())
        table_.push_back(&s);
}

const MimeSection &InboundMimeMessage::GetSection(int64_t i) const {
    if (i < 0 || static_cast<uint64_t>(i) >= table_.size())
        VTHROW(xmsg(StrPrintf("section %lld does not exist: the message has %zu sections", static_cast<long long>(i),
                              table_.size())));
    return *table_[static_cast<size_t>(i)];
}

Ptr<Buf> InboundMimeMessage::DecodeSection(int64_t i, bool *damaged) const {
    const MimeSection &section = GetSection(i);
    if (!bytes_)
        VTHROW(xmsg("the message has an index but no bytes to decode"));
    return DecodeMimeSection(section, *bytes_, damaged);
}

Ptr<Buf> DecodeMimeSection(const MimeSection &section, const Buf &bytes, bool *damaged) {
    if (section.start > bytes.Length() || section.length > bytes.Length() - section.start)
        VTHROW(xmsg(StrPrintf("section bytes %u to %llu lie beyond the message's %u bytes", section.start,
                              static_cast<unsigned long long>(uint64_t{section.start} + section.length),
                              bytes.Length())));
    auto *out = new SizeableBuf(section.length);
    Ptr<Buf> result(out);
    size_t written = 0;
    const bool whole = DecodeBuffer(section.encoding, CharsetMap::Get(), bytes.Data() + section.start,
                                    section.length, out->MutableData(), written);
    out->SetLength(written);
    if (damaged)
        *damaged = !whole;
    return result;
}

namespace {

// Header texts must stay on their line: control bytes are dropped.
std::string WithoutControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Without the cast, bytes from 128 up would be negative where char is signed and would be
    // dropped too, which would damage UTF-8 names.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != 127)
            out.push_back(c);
    return out;
}

bool IsNamedAttachment(const MimeSection &s) { return s.IsLeaf() && s.IsAttachment() && !s.fileName.empty(); }

// Sizes the output for full lines first and trims it at the end. For 100 bytes it reserves 2 lines
// of 78 characters, 156 in all; the lines take 76 + 2 and 60 + 2, so 140 remain. As 57 is a
// multiple of 3, only the last line can need padding. Empty input adds no line.
void AppendBase64Lines(std::string &out, std::string_view bytes) {
    constexpr size_t kLineBytes = 57;
    const size_t lines = (bytes.size() + kLineBytes - 1) / kLineBytes;
    const size_t at = out.size();
    out.resize(at + lines * (kLineBytes / 3 * 4 + 2));
    char *p = out.data() + at;
    for (size_t i = 0; i < bytes.size(); i += kLineBytes) {
        const size_t n = std::min(kLineBytes, bytes.size() - i);
        EncodeBase64Block(p, bytes.data() + i, n);
        p += (n + 2) / 3 * 4;
        *p++ = '\r';
        *p++ = '\n';
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && CompareIgnoreCase(text.substr(0, prefix.size()), prefix) == 0;
}

// A message that is no multipart as the first part of a multipart/mixed
// one: its Content- fields go to the part; its MIME-Version line gives way
// to the new one.
std::string WrapAsMultipart(std::string_view base, const std::string &boundary) {
    enum class Goes { kHeader, kPart, kNowhere };
    std::string header;
    std::string partHeader;
    size_t at = 0;
    Goes goes = Goes::kHeader;
    while (at < base.size()) {
        const size_t lf = base.find('\n', at);
        const size_t end = lf == std::string_view::npos ? base.size() : lf + 1;
        const std::string_view line = base.substr(at, end - at);
        at = end;
        if (WithoutLineEnd(line).empty())
            break;  // the empty line that ends the header
        if (line[0] != ' ' && line[0] != '\t')  // else a continuation goes with its field
            goes = StartsWithNoCase(line, "MIME-Version:") ? Goes::kNowhere
                   : StartsWithNoCase(line, "Content-")    ? Goes::kPart
                                                           : Goes::kHeader;
        if (goes == Goes::kNowhere)
            continue;
        std::string &to = goes == Goes::kPart ? partHeader : header;
        to.append(line);
        if (line.back() != '\n')
            to.append("\r\n");
    }
    header.append("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"")
        .append(boundary)
        .append("\"\r\n\r\n--")
        .append(boundary)
        .append("\r\n")
        .append(partHeader)
        .append("\r\n")
        .append(base.substr(at));
    return header;
}

// Cuts the close delimiter of the top-level multipart, and what follows it,
// off the image and returns them: parts appended after it would be
// epilogue. Only a close line after every indexed section counts.
std::string CutCloseDelimiter(std::string &image, const MimeIndex &index) {
    uint64_t sectionsEnd = 0;
    for (const MimeSection &s : index.Sections())
        sectionsEnd = std::max<uint64_t>(sectionsEnd, uint64_t{s.start} + s.length);
    const std::string close = "--" + index.Boundary() + "--";
    for (size_t at = image.rfind(close); at != std::string::npos && at >= sectionsEnd;
         at = at == 0 ? std::string::npos : image.rfind(close, at - 1)) {
        size_t after = at + close.size();
        while (after < image.size() && (image[after] == ' ' || image[after] == '\t'))
            ++after;
        const bool lineEnds = after == image.size() || image[after] == '\r' || image[after] == '\n';
        if ((at == 0 || image[at - 1] == '\n') && lineEnds) {
            std::string closing = image.substr(at);
            image.resize(at);
            return closing;
        }
    }
    return std::string();
}

}  // namespace

void InboundMimeMessage::Compose(std::string_view baseText, const Ptr<Buf> &baseImage, std::string &outText,
                                 Ptr<Buf> &outImage) const {
    MimeIndex index;
    std::string image;
    std::string closing;  // the base's close delimiter and epilogue, kept after the new parts
    if (!baseText.empty() && baseImage) {
        index.ReadText(baseText);
        index.CheckAgainst(baseImage->Length());
        if (index.Boundary().empty()) {
            // Parts can only be added to a multipart: the base becomes the
            // first part of a new multipart/mixed message.
            image = WrapAsMultipart(baseImage->View(), index.ComposeBoundary());
            const std::string boundary = index.Boundary();
            index = MimeIndex();
            ParseMimeMessage(index, nullptr, image.data(), image.size());
            index.SetBoundary(boundary);
        } else {
            image.assign(baseImage->View());
            closing = CutCloseDelimiter(image, index);
        }
        // The appended boundary line must start a line of its own.
        if (!image.empty() && image.back() != '\n')
            image.append("\r\n");
    }
    for (size_t i = 0; i < table_.size(); ++i) {
        const MimeSection &s = *table_[i];
        if (!IsNamedAttachment(s))
            continue;
        const std::string name = QuoteParamValue(WithoutControlBytes(StripPath(s.fileName)), QuoteRules::kParameter);
        std::string type = WithoutControlBytes(s.contentType);
        if (type.empty())
            type = UuFileContentType;
        image.append("--").append(index.ComposeBoundary()).append("\r\n");
        image.append(MsgFieldsX::FieldName(static_cast<int32_t>(MsgFieldId::kContentType)))
            .append(": ")
            .append(type)
            .append("; name=")
            .append(name)
            .append("\r\n");
        image.append(MsgFieldsX::FieldName(static_cast<int32_t>(MsgFieldId::kContentTransferEncoding)))
            .append(": ")
            .append(TransferEncodingName(static_cast<int32_t>(TransferCode::kBase64)))
            .append("\r\n");
        image.append(MsgFieldsX::FieldName(static_cast<int32_t>(MsgFieldId::kContentDisposition)))
            .append(": attachment; filename=")
            .append(name)
            .append("\r\n\r\n");
        const size_t start = image.size();
        const Ptr<Buf> decoded = DecodeSection(static_cast<int64_t>(i));
        AppendBase64Lines(image, decoded->View());
        if (image.size() > UINT32_MAX)
            VTHROW(xalloc("the composed message would exceed 4 GiB", image.size()));
        index.Sections().push_back(MimeSection(static_cast<int32_t>(SectionKind::kLeaf), static_cast<uint32_t>(start),
                                               static_cast<uint32_t>(image.size() - start),
                                               static_cast<int32_t>(TransferCode::kBase64), kDispositionAttachment, 0,
                                               false, s.fileName, "", s.contentType, "", ""));
    }
    image.append(closing);
    if (image.size() > UINT32_MAX)
        VTHROW(xalloc("the composed message would exceed 4 GiB", image.size()));
    outText = index.WriteText();
    outImage = Ptr<Buf>(new BufString(std::move(image)));
}

// The cursor moves before decoding, so a section that raises is not tried again by the next call;
// param has already been replaced by then.
bool InboundMimeMessage::NextInlinePart(std::string &param, Ptr<Buf> &content) {
    while (static_cast<size_t>(cursor_) < table_.size()) {
        const int32_t i = cursor_++;
        const MimeSection &s = *table_[static_cast<size_t>(i)];
        if (s.IsLeaf() && !s.IsAttachment()) {
            param = s.dispositionParam;
            content = DecodeSection(i);
            return true;
        }
    }
    return false;
}

// Searches from the first section whatever the cursor's place. An empty result can also mean that
// the attachment found has no parameter.
std::string InboundMimeMessage::FirstAttachmentParam() const {
    for (const MimeSection *s : table_)
        if (IsNamedAttachment(*s))
            return s->dispositionParam;
    return std::string();
}
