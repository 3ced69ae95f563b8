/*
 * Walks a message line by line through a set of states and turns it into a flat list of sections
 * with byte ranges. Feed hands each line to HandleLine; the end of a header block leads through
 * ParseHeaderBlock and HandleContentFields to new sections and open multiparts, and delimiter
 * lines close them again. A body section is added with length 0 and gets its length from
 * CloseLastSection once its end is known. Finish comes after Feed, and the data has to stay valid
 * until then, because header blocks are read again from buffer_.
 */
#include "mime/mime_parser.h"

#include <cstring>

#include "core/string_less.h"
#include "mime/mime_decoder.h"
#include "mime/mime_words.h"
#include "mime/msg_fields.h"

MimeHeaderObserver::~MimeHeaderObserver() = default;

namespace {

bool IsBlankOrTab(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kTrim = " \t\r\n";
    const size_t first = text.find_first_not_of(kTrim);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kTrim);
    return text.substr(first, last - first + 1);
}

// "cut" or "CUT" somewhere in the line: the marker of split uuencoded postings.
bool HasCutWord(std::string_view line) {
    return line.find("cut") != std::string_view::npos || line.find("CUT") != std::string_view::npos;
}

uint32_t Offset32(uint64_t offset) noexcept { return static_cast<uint32_t>(offset); }

}  // namespace

MimeParser::MimeParser(MimeIndex &index, MimeHeaderObserver *observer, bool decodeWords)
    : index_(index), observer_(observer), decodeWords_(decodeWords) {}

void MimeParser::Feed(const char *data, size_t length) {
    buffer_ = data;
    lineOffset_ = 0;
    const void *firstLf = length > 0 ? std::memchr(data, '\n', length) : nullptr;
    if (firstLf) {
        const size_t at = static_cast<size_t>(static_cast<const char *>(firstLf) - data);
        // The width of the first line end, 2 for CR LF and 1 for a bare LF, is used below for a
        // last line that has none.
        lineEnd_ = at == 0 || data[at - 1] != '\r' ? 1 : 2;
    }
    previousLineEnd_ = lineEnd_;
    size_t at = 0;
    while (at < length) {
        const void *lf = std::memchr(data + at, '\n', length - at);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - data) + 1 : length;
        const size_t lineLength = end - at;
        if (!lf)
            currentLineEnd_ = lineEnd_;
        else
            currentLineEnd_ = lineLength >= 2 && data[end - 2] == '\r' ? 2 : 1;
        // During this call lineOffset_ is the start of the line, and the handlers take lineOffset_
        // + length as the start of the next one, so it may move on only afterwards.
        HandleLine(data + at, lineLength);
        lineOffset_ += lineLength;
        previousLineEnd_ = currentLineEnd_;
        at = end;
    }
}

// Reads a header that is held apart from the body. state_ stays as the block leaves it, so a Feed
// after this call goes on with the body, with offsets counted from the start of the body data.
void MimeParser::ReadTopHeader(std::string_view headerText) {
    headerText_ = headerText;
    ParseHeaderBlock(headerText.data(), headerText.size(), 0);
    headerText_ = {};
    headerStart_ = 0;
}

// For a header block that was cut off, an empty line plays the blank line that would have ended
// it. That can open a multipart, so it has to come before the loop that closes the open ones. The
// loop runs only while no delimiter has followed the innermost header.
void MimeParser::Finish() {
    // A header block cut off by the end of the input still gives its sections.
    if (state_ == State::kTopHeader || state_ == State::kPartHeader || state_ == State::kEmbeddedHeader)
        HandleLine(buffer_ ? buffer_ + lineOffset_ : "", 0);
    while (state_ == State::kPreamble && !open_.empty()) {
        PlaceUnusedBody(open_.back(), lineOffset_);
        depth_ -= open_.back().depthSteps;
        PopMultipart();
    }
    if (state_ == State::kLeafBody || state_ == State::kUuencoded || state_ == State::kAfterUuencoded)
        CloseLastSection(lineOffset_);
}

void MimeParser::CloseLastSection(uint64_t end) {
    if (index_.Sections().empty())
        return;
    MimeSection &last = index_.Sections().back();
    // Only an open length is filled in, so a uuencoded leaf closed at its end line is not
    // stretched by the next delimiter. An end at or before the start, such as start 200 and end
    // 198, leaves 0 rather than a wrapped number.
    if (last.length == 0)
        last.length = end > last.start ? Offset32(end - last.start) : 0;
}

// Keeps the body of a multipart whose delimiter did not turn up as one text leaf: bodyStart 300
// and end 450 give 150 bytes. sectionsBefore shows whether anything was added since it was opened.
// Callers run this before they lower depth_ and pop, as the leaf is placed at the inner depth.
void MimeParser::PlaceUnusedBody(const SectionState &multipart, uint64_t end) {
    if (multipart.boundariesSeen != 0 || multipart.sectionsBefore != index_.SectionCount() ||
        end <= multipart.bodyStart)
        return;
    AddSection(MimeSection(static_cast<int32_t>(SectionKind::kLeaf), Offset32(multipart.bodyStart),
                           Offset32(end - multipart.bodyStart), static_cast<int32_t>(TransferCode::k8Bit),
                           kDispositionOther, depth_, alternative_, "", "", kMimeDefaultType, kMimeDefaultCharset, ""));
}

// Books the step on the innermost multipart, so that closing it, or its next delimiter, can take
// back exactly the steps made inside it.
void MimeParser::EnterPart() {
    ++depth_;
    if (!open_.empty())
        ++open_.back().depthSteps;
}

MimeSection *MimeParser::SectionBeforeLast() {
    auto &sections = index_.Sections();
    if (sections.size() < 2)
        return nullptr;
    return &*std::prev(sections.end(), 2);
}

void MimeParser::HandleLine(const char *line, size_t length) {
    switch (state_) {
    case State::kTopHeader:
    case State::kPartHeader:
    case State::kEmbeddedHeader: {
        if (IsBlank(line, length)) {
            ParseHeaderBlock(buffer_ + headerStart_, lineOffset_ - headerStart_, length);
            return;
        }
        if (state_ == State::kPartHeader && !IsBlankOrTab(line[0])) {
            // A part's header block may end without an empty line: at the
            // first line that is no field line.
            const std::string_view text(line, length);
            // A field name has at least one character, hence the search from 1, and no white space
            // before its colon. "Subject: x" has the colon at 7 and the blank at 8 and is a field;
            // "Hello you: x" has the blank at 5 and ends the block, as does a delimiter such as
            // "--abc".
            const size_t colon = text.find(':', 1);
            const size_t white = text.find_first_of(" \t", 1);
            if (colon == std::string_view::npos || (white != std::string_view::npos && white < colon)) {
                ParseHeaderBlock(buffer_ + headerStart_, lineOffset_ - headerStart_, 0);
                // state_ has left kPartHeader by now, so this second pass handles the line under
                // the new state and does not come back here.
                HandleLine(line, length);
            }
        }
        return;
    }
    case State::kEpilogue:
        return;
    default:
        break;
    }
    if (HandleBoundary(line, length))
        return;
    if (state_ == State::kPreamble)
        return;
    if (state_ == State::kUuencoded) {
        if (length >= Need(5) && std::string_view(line, length).starts_with(kUuEndWord)) {
            // The end line belongs to the uuencoded leaf, hence the offset behind it. It cannot be
            // taken for a valid data line: "e" has code 101, above "a", and UuLineCount gives 100
            // for it.
            CloseLastSection(lineOffset_ + length);
            state_ = State::kAfterUuencoded;
            onlyBlankLines_ = true;
        }
        return;
    }
    HandleUuencode(line, length);
    if (state_ != State::kUuencoded)
        HandleBodyTail(line, length);
}

void MimeParser::PushMultipart(SectionState multipart) {
    // The index is recorded before the move, which may leave multipart.boundary empty. Open
    // multiparts may share a boundary; their indexes are stacked in opening order, the innermost
    // last.
    openByBoundary_[multipart.boundary].push_back(open_.size());
    open_.push_back(std::move(multipart));
}

void MimeParser::PopMultipart() {
    // Multiparts close in the reverse of their opening order, so the last index under this
    // boundary is that of open_.back(). An emptied entry is erased because FindOpen calls back()
    // on whatever it finds.
    const auto found = openByBoundary_.find(open_.back().boundary);
    found->second.pop_back();
    if (found->second.empty())
        openByBoundary_.erase(found);
    open_.pop_back();
}

int64_t MimeParser::FindOpen(std::string_view text) const {
    const auto found = openByBoundary_.find(std::string(text));
    return found == openByBoundary_.end() ? -1 : static_cast<int64_t>(found->second.back());
}

bool MimeParser::HandleBoundary(const char *line, size_t length) {
    if (length <= 2 || line[0] != '-' || line[1] != '-' || open_.empty())
        return false;
    // The boundary follows the hyphens at once; only white space may follow it.
    std::string_view text(line + 2, length - 2);
    const size_t last = text.find_last_not_of(" \t\r\n");
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
    // Innermost first: a boundary line of one multipart or a close line
    // (the boundary and two hyphens) of another, whichever is further in.
    int64_t k = FindOpen(text);
    bool isClose = false;
    if (text.ends_with("--")) {
        const int64_t closed = FindOpen(text.substr(0, text.size() - 2));
        // With "a" open outside and "a--" inside, the line "--a--" starts a part of the inner one;
        // with the two the other way round it closes the inner "a".
        if (closed > k) {
            k = closed;
            isClose = true;
        }
    }
    if (k < 0)
        return false;
    state_ = State::kLeafBody;
    // Multiparts inside the matched one are closed by its delimiter; a
    // close delimiter closes the matched one too.
    const size_t keep = static_cast<size_t>(isClose ? k : k + 1);
    // With three open, a delimiter of the outermost keeps one and closes two; its close line keeps
    // none and leads to the epilogue, where further lines are ignored.
    while (open_.size() > keep) {
        PlaceUnusedBody(open_.back(), BeforeLineEnd());
        depth_ -= open_.back().depthSteps;
        PopMultipart();
        CloseLastSection(BeforeLineEnd());
        if (open_.empty())
            state_ = State::kEpilogue;
    }
    if (!isClose) {
        SectionState &matched = open_.back();
        state_ = State::kPartHeader;
        headerStart_ = lineOffset_ + length;
        ++matched.boundariesSeen;
        // Brings the depth back to one step inside this multipart. If the part before left 3 steps
        // at depth 5, the depth falls by 2 to 3 and one step remains booked.
        if (matched.depthSteps != 0) {
            depth_ -= matched.depthSteps - 1;
            matched.depthSteps = 1;
        }
        alternative_ = matched.alternative && matched.boundariesSeen > 1;
        freshBody_ = true;
        CloseLastSection(BeforeLineEnd());
    }
    return true;
}

void MimeParser::HandleUuencode(const char *line, size_t length) {
    const std::string_view text(line, length);
    // With a cut marker the block starts at the marker, so uuStart_ is set here and the begin line
    // further down leaves it alone.
    if (length >= Need(11) && text.starts_with(kUuCutBeginWord) && HasCutWord(text)) {
        uuStart_ = lineOffset_;
        cutMarkerSeen_ = true;
        return;
    }
    // The codes let through below are 7bit, 8bit, uuencode and raw. In a quoted-printable or
    // base64 leaf the text is still encoded, so a begin word there starts no block.
    const int32_t lastEncoding = index_.Sections().empty() ? 0 : index_.Sections().back().encoding;
    if (length >= Need(12) && text.starts_with(kUuBeginWord) &&
        (lastEncoding == 0 || lastEncoding == 1 || lastEncoding == 4 || lastEncoding == 6) &&
        (index_.Sections().empty() ||
         MimeTypeCode(index_.Sections().back().contentType) != static_cast<int32_t>(MediaCode::kMessage))) {
        // (A forwarded message keeps its uuencoded files inside it.)
        const std::string_view trimmed = Trimmed(text);
        size_t name = 0;
        if (UuBeginLineName(trimmed, name) && name >= 1 && name < trimmed.size()) {
            uuBeginSeen_ = true;
            uuFileName_.assign(trimmed.substr(name));
            if (cutMarkerSeen_)
                cutMarkerSeen_ = false;
            else
                uuStart_ = lineOffset_;
        }
        return;
    }
    if (!uuBeginSeen_ || IsBlank(line, length))
        return;
    uuBeginSeen_ = false;
    cutMarkerSeen_ = false;
    const std::string_view content = WithoutLineEnd(text);
    const int count = UuLineCount(static_cast<unsigned char>(line[0]));
    // "M" has code 77 and announces 77 - 32 = 45 bytes, the highest count accepted. The length
    // test tells data from an ordinary sentence after a line that starts with "begin"; one
    // character beyond the usual length is allowed.
    const bool valid = count >= 1 && count <= 45 &&
                       (content.size() == UuLineLength(count) || content.size() == UuLineLength(count) + 1);
    if (!valid) {
        // The begin line was ordinary text after all, and HandleBodyTail had left it out of this
        // flag.
        onlyBlankLines_ = false;
        return;
    }
    // The first data line of a uuencoded block: the text before the begin
    // line stays a leaf of its own (or goes, when it was only blank lines).
    auto &sections = index_.Sections();
    if (!sections.empty()) {
        const MimeSection copy = sections.back();
        const bool uuencoded = copy.encoding == static_cast<int32_t>(TransferCode::kUuencode);
        // freshBody_ tells that the body has not been split yet. Text before the block, or an
        // earlier uuencoded leaf, is then put back with the range from bodyStart_ to uuStart_; 500
        // and 620 give 120 bytes. A leaf of only blank lines is dropped. In a body already split
        // the last leaf stays and is closed at uuStart_, unless it is uuencoded.
        const bool replace = freshBody_ && (uuencoded || !onlyBlankLines_);
        // Has to come before pop_back, after which the section before the last would be another
        // one. The header or container in front now holds several leaves, so it is labelled
        // multipart.
        if (replace)
            if (MimeSection *before = SectionBeforeLast(); before && !before->IsLeaf())
                before->contentType = kMimeMultipartType;
        if (freshBody_)
            sections.pop_back();
        if (replace) {
            freshBody_ = false;
            const uint64_t end = uuStart_ > bodyStart_ ? uuStart_ - bodyStart_ : 0;
            AddSection(MimeSection(copy, depth_, Offset32(bodyStart_), Offset32(end)));
        } else if (!uuencoded) {
            CloseLastSection(uuStart_);
        }
    }
    AddSection(MimeSection(static_cast<int32_t>(SectionKind::kLeaf), Offset32(uuStart_), 0,
                           static_cast<int32_t>(TransferCode::kUuencode), kDispositionAttachment, depth_, alternative_,
                           uuFileName_, "", UuFileContentType, "", ""));
    state_ = State::kUuencoded;
}

void MimeParser::HandleBodyTail(const char *line, size_t length) {
    // A begin line or cut marker does not count as text while it is still undecided, so after an
    // end line it starts no text leaf of its own.
    if (!uuBeginSeen_ && !cutMarkerSeen_ && !IsBlank(line, length))
        onlyBlankLines_ = false;
    if (state_ != State::kAfterUuencoded || onlyBlankLines_)
        return;
    const std::string_view text(line, length);
    if (length >= Need(9) && text.starts_with(kUuCutEndWord) && HasCutWord(text))
        return;
    state_ = State::kLeafBody;
    if (freshBody_) {
        freshBody_ = false;
        if (MimeSection *before = SectionBeforeLast(); before && !before->IsLeaf())
            before->contentType = kMimeMultipartType;
    }
    AddSection(MimeSection(static_cast<int32_t>(SectionKind::kLeaf), Offset32(lineOffset_), 0,
                           static_cast<int32_t>(TransferCode::k8Bit), kDispositionOther, depth_, alternative_, "", "",
                           kMimeDefaultType, "", ""));
}

void MimeParser::ParseHeaderBlock(const char *text, size_t length, size_t blankLength) {
    // Fields are kept as they stand: the structured ones are split into their
    // parameters before any encoded word is decoded (a boundary may look like
    // one), the others are decoded when they are read (FieldValue).
    MsgFields fields;
    MSGScanner scanner(std::string_view(text, length), false);
    bool seen = false;
    std::string name;
    for (;;) {
        const MsgFieldId id = scanner.Next(state_ == State::kTopHeader && observer_ ? &name : nullptr);
        if (id == MsgFieldId::kEndOfBlock || id == MsgFieldId::kEndOfInput)
            break;
        seen = true;
        const std::string value = scanner.Value(0);
        if (id != MsgFieldId::kOther)
            fields.Add(static_cast<int32_t>(id), value);
        if (state_ == State::kTopHeader && observer_)
            observer_->Field(name, decodeWords_ ? DecodeEncodedWords(value) : value);
    }
    const bool mime = fields.Has(MsgFieldId::kMimeVersion) || fields.Has(MsgFieldId::kContentType);
    bodyStart_ = lineOffset_ + blankLength;
    if (state_ == State::kTopHeader && !seen)
        bodyStart_ = headerStart_;  // no header lines: it is all body
    onlyBlankLines_ = true;
    blankLength_ = blankLength;
    if (state_ == State::kTopHeader || state_ == State::kEmbeddedHeader) {
        if (mime) {
            HandleContentFields(fields, true, Offset32(headerStart_), Offset32(bodyStart_));
        } else {
            const std::string description =
                state_ == State::kEmbeddedHeader ? FieldValue(fields, MsgFieldId::kSubject) : std::string();
            state_ = State::kLeafBody;
            // The header section ends before the blank line. When the body was set back to the
            // header start, as with bodyStart_ 0 and a blank line of 2 bytes, the test keeps the
            // subtraction from wrapping.
            const uint64_t headerEnd = bodyStart_ >= blankLength ? bodyStart_ - blankLength : 0;
            AddSection(MimeSection(static_cast<int32_t>(SectionKind::kHeader), Offset32(headerStart_),
                                   headerEnd > headerStart_ ? Offset32(headerEnd - headerStart_) : 0, 0,
                                   kDispositionOther, depth_, alternative_, "", description, kMimeHeaderType,
                                   kMimeHeaderCharset, ""));
            EnterPart();
            AddSection(MimeSection(static_cast<int32_t>(SectionKind::kLeaf), Offset32(bodyStart_), 0,
                                   static_cast<int32_t>(TransferCode::k8Bit), kDispositionOther, depth_, alternative_,
                                   "", "", kMimeDefaultType, "", ""));
        }
    } else if (state_ == State::kPartHeader) {
        HandleContentFields(fields, false, 0, Offset32(bodyStart_));
    }
    headerStart_ = lineOffset_ + blankLength;
}

void MimeParser::HandleContentFields(const MsgFields &fields, bool top, uint32_t headerStart, uint32_t bodyStart) {
    const MsgFieldValues type = StructuredField(fields, MsgFieldId::kContentType);
    const std::string &name = type.GetParam("name");
    std::string contentType;
    // A part of a digest is an embedded message unless it says otherwise.
    if (!top && !open_.empty() && open_.back().digest && type.main.empty())
        contentType = kMimeEmbeddedType;
    else
        contentType = type.main.empty() ? std::string(kMimeDefaultType) : type.main;
    int32_t media = MimeTypeCode(contentType);
    const int32_t subtype = MimeSubtypeCode(contentType);
    std::string charset;
    // A delivery status part becomes a plain text leaf; its message type would otherwise make the
    // parser read it as an embedded message with a header of its own.
    if (media == static_cast<int32_t>(MediaCode::kMessage) && subtype == static_cast<int32_t>(SubtypeCode::kDeliveryStatus)) {
        media = static_cast<int32_t>(MediaCode::kText);
        contentType = kMimeDefaultType;
    } else if (media == static_cast<int32_t>(MediaCode::kText)) {
        charset = type.GetParam("charset");
    }
    if (charset.empty())
        charset = kMimeDefaultCharset;
    const MsgFieldValues disposition = StructuredField(fields, MsgFieldId::kContentDisposition);
    const MsgFieldValues encoding = StructuredField(fields, MsgFieldId::kContentTransferEncoding);
    const bool multipart = media == static_cast<int32_t>(MediaCode::kMultipart);
    const bool appleDouble = multipart && subtype == static_cast<int32_t>(SubtypeCode::kAppleDouble);
    if (top) {
        const std::string description =
            state_ == State::kEmbeddedHeader ? FieldValue(fields, MsgFieldId::kSubject) : std::string();
        const uint64_t headerEnd = bodyStart >= blankLength_ ? bodyStart - blankLength_ : 0;
        // A multipart at the top of a message gets no container section, so this header section
        // carries its content type.
        AddSection(MimeSection(static_cast<int32_t>(SectionKind::kHeader), headerStart,
                               headerEnd > headerStart ? Offset32(headerEnd - headerStart) : 0, 0, kDispositionOther,
                               depth_, alternative_, "", description,
                               multipart && !appleDouble ? contentType : std::string(kMimeHeaderType),
                               kMimeHeaderCharset, ""));
        // The new multipart is not in open_ yet, and EnterPart would book the step on the one
        // around it. The step is booked on the new one after the push.
        if (multipart)
            ++depth_;
        else
            EnterPart();
    }
    const bool insideAppleDouble = !open_.empty() && open_.back().appleDouble;
    // The AppleDouble container and its header part give no section. A name found on either is
    // carried over to the next part that has none, and dropped once a visible part has been
    // handled.
    const bool hidden =
        appleDouble || (insideAppleDouble && CompareIgnoreCase(contentType, kMimeAppleHeaderType) == 0);
    if (hidden && !name.empty())
        carriedName_ = name;
    // A message part named as a file, or given as an attachment (a
    // forwarded message), is one attachment leaf: its bytes are the whole
    // embedded message, which a script opens as a message of its own.
    const bool message = media == static_cast<int32_t>(MediaCode::kMessage);
    const bool messageAttachment =
        message && !top &&
        (!disposition.GetParam("filename").empty() || !name.empty() ||
         (fields.Has(MsgFieldId::kContentDisposition) &&
          DispositionCode(disposition.main) == static_cast<int32_t>(DispositionCodeValue::kAttachment)));
    if ((!message || messageAttachment) && !(multipart && top) && !hidden) {
        std::string fileName = disposition.GetParam("filename");
        if (fileName.empty())
            fileName = name;
        if (fileName.empty() && insideAppleDouble)
            fileName = carriedName_;
        int32_t dispositionCode = kDispositionOther;
        // A file name makes the part an attachment whatever the disposition field says, so
        // "inline" with a name is one too.
        if (!fileName.empty()) {
            dispositionCode = kDispositionAttachment;
        } else if (fields.Has(MsgFieldId::kContentDisposition)) {
            dispositionCode = DispositionCode(disposition.main);
            if (dispositionCode == static_cast<int32_t>(DispositionCodeValue::kFormData))
                dispositionCode = disposition.HasParam(kMimeDispositionParam) ? kDispositionAttachment
                                                                               : kDispositionOther;
        }
        AddSection(MimeSection(static_cast<int32_t>(multipart ? SectionKind::kContainer : SectionKind::kLeaf),
                               bodyStart, 0, TransferEncodingCode(encoding.main), dispositionCode, depth_,
                               alternative_, std::move(fileName), FieldValue(fields, MsgFieldId::kContentDescription),
                               contentType, charset, disposition.GetParam(kMimeDispositionParam)));
    }
    if (message && !messageAttachment) {
        state_ = State::kEmbeddedHeader;
    } else if (!multipart) {
        state_ = State::kLeafBody;
    } else {
        SectionState pushed;
        pushed.boundary = type.GetParam("boundary");
        if (state_ == State::kTopHeader)
            index_.SetBoundary(pushed.boundary);
        pushed.digest = subtype == static_cast<int32_t>(SubtypeCode::kDigest);
        pushed.appleDouble = appleDouble;
        pushed.alternative = subtype == static_cast<int32_t>(SubtypeCode::kAlternative);
        pushed.bodyStart = bodyStart;
        // Counted after the container was added, so PlaceUnusedBody sees only what came later.
        pushed.sectionsBefore = index_.SectionCount();
        // Inside a later part of an alternative the count starts at 1. The first delimiter of a
        // nested alternative makes it 2, so even its first part is marked as an alternative.
        pushed.boundariesSeen = !open_.empty() && open_.back().alternative && open_.back().boundariesSeen > 1 ? 1 : 0;
        PushMultipart(std::move(pushed));
        if (top)
            ++open_.back().depthSteps;
        else if (!appleDouble)
            EnterPart();
        state_ = State::kPreamble;
    }
    if (!hidden)
        carriedName_.clear();
}

std::string MimeParser::FieldValue(const MsgFields &fields, MsgFieldId id) const {
    const std::string &value = fields.Get(id);
    return decodeWords_ && value.find("=?") != std::string::npos ? DecodeEncodedWords(value) : value;
}

MsgFieldValues MimeParser::StructuredField(const MsgFields &fields, MsgFieldId id) const {
    MsgFieldValues values = ParseFieldParams(fields.Get(id), decodeWords_);
    // Parameters are split before decoding, so a decoded semicolon or quote in a file name cannot
    // cut it short. The boundary stays undecoded, because delimiter lines are compared with it
    // byte for byte.
    if (decodeWords_)
        for (MsgFieldValues::Param &param : values.params)
            if (CompareIgnoreCase(param.name, "boundary") != 0 && param.value.find("=?") != std::string::npos)
                param.value = DecodeEncodedWords(param.value);
    return values;
}

void ParseMimeMessage(MimeIndex &index, MimeHeaderObserver *observer, const char *data, size_t length) {
    // The whole message goes in as one piece, since Feed starts its offsets at 0 on each call.
    MimeParser parser(index, observer, true);
    parser.Feed(data, length);
    parser.Finish();
}
