// The message parser: one pass over the lines of a stored mail message
// that fills the flat section list of a MimeIndex. It never copies or
// changes the bytes; every section is a byte range of the image.
//
// Line ends: a line ends at every line feed, with or without a CR before
// it, so a delimiter or an empty line is recognised whatever its line end.
// The first line end of the message sets the one assumed for a last line
// without any (and the length thresholds of such a line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mime/mime_index.h"

class MsgFields;
class MsgFieldValues;
enum class MsgFieldId : int32_t;

// Told every field of the top-level header block, known or not.
class MimeHeaderObserver {
public:
    virtual ~MimeHeaderObserver();
    virtual void Field(std::string_view name, std::string_view value) = 0;
};

// The fixed texts the parser gives sections it types itself.
inline constexpr const char *kMimeHeaderType = "text/rfc822-headers";
inline constexpr const char *kMimeHeaderCharset = "us-ascii";
inline constexpr const char *kMimeDefaultType = "text/plain";
inline constexpr const char *kMimeDefaultCharset = "us-ascii";
inline constexpr const char *kMimeMultipartType = "multipart/mixed";
inline constexpr const char *kMimeEmbeddedType = "message/rfc822";
inline constexpr const char *kMimeAppleHeaderType = "application/applefile";
inline constexpr const char *UuFileContentType = "application/octet-stream";
// The disposition parameter kept with a section; a form-data part that has
// it counts as an attachment.
inline constexpr const char *kMimeDispositionParam = "name";

class MimeParser {
public:
    MimeParser(MimeIndex &index, MimeHeaderObserver *observer, bool decodeWords);

    void Feed(const char *data, size_t length);
    void Finish();

    // For a message given as a header text and a separate body: the header
    // text is read as the top-level header block, then the body is fed (its
    // offsets are offsets in the body).
    void ReadTopHeader(std::string_view headerText);

    enum class State : int32_t {
        kTopHeader = 0,
        kPreamble = 1,
        kLeafBody = 2,
        kUuencoded = 3,
        kAfterUuencoded = 4,
        kPartHeader = 5,
        kEmbeddedHeader = 6,
        kEpilogue = 7,
    };

private:
    struct SectionState {
        std::string boundary;
        bool digest = false;
        int32_t depthSteps = 0;
        bool appleDouble = false;
        bool alternative = false;
        int32_t boundariesSeen = 0;
        // Where its body starts and how many sections there were when it
        // opened: a multipart whose boundary never comes keeps its body as text.
        uint64_t bodyStart = 0;
        size_t sectionsBefore = 0;
    };

    void HandleLine(const char *line, size_t length);
    void PushMultipart(SectionState multipart);
    void PopMultipart();
    // The innermost open multipart whose boundary is text; -1 when none.
    int64_t FindOpen(std::string_view text) const;
    std::string FieldValue(const MsgFields &fields, MsgFieldId id) const;
    MsgFieldValues StructuredField(const MsgFields &fields, MsgFieldId id) const;
    bool HandleBoundary(const char *line, size_t length);
    void HandleUuencode(const char *line, size_t length);
    void HandleBodyTail(const char *line, size_t length);
    void ParseHeaderBlock(const char *text, size_t length, size_t blankLength);
    void HandleContentFields(const MsgFields &fields, bool top, uint32_t headerStart, uint32_t bodyStart);
    void CloseLastSection(uint64_t end);
    void PlaceUnusedBody(const SectionState &multipart, uint64_t end);
    void EnterPart();
    void AddSection(MimeSection section) { index_.Sections().push_back(std::move(section)); }
    MimeSection *SectionBeforeLast();

    // A line that counts as empty: at most its line end.
    bool IsBlank(const char *, size_t length) const noexcept { return length <= currentLineEnd_; }
    // A length threshold of the CR LF rules, for the current line's line end.
    size_t Need(size_t crlfLength) const noexcept { return crlfLength - 2 + currentLineEnd_; }
    // The offset where the line before the current one ends, without its line end.
    uint64_t BeforeLineEnd() const noexcept {
        return lineOffset_ >= previousLineEnd_ ? lineOffset_ - previousLineEnd_ : 0;
    }

    MimeIndex &index_;
    MimeHeaderObserver *observer_;
    bool decodeWords_;
    State state_ = State::kTopHeader;
    bool uuBeginSeen_ = false;
    bool cutMarkerSeen_ = false;
    bool freshBody_ = true;
    int32_t depth_ = 0;
    bool alternative_ = false;
    uint64_t lineOffset_ = 0;
    uint64_t headerStart_ = 0;
    const char *buffer_ = nullptr;
    std::string_view headerText_;  // a separate top-level header, when given
    bool onlyBlankLines_ = true;
    std::vector<SectionState> open_;  // innermost last
    uint64_t uuStart_ = 0;
    std::string uuFileName_;
    uint64_t bodyStart_ = 0;
    std::string carriedName_;
    size_t blankLength_ = 0;  // of the line that ended the latest header block
    size_t lineEnd_ = 2;      // 2 for CR LF messages, 1 for LF-only ones
    size_t currentLineEnd_ = 2;   // of the line being handled
    size_t previousLineEnd_ = 2;  // of the line before it
    // The open multiparts by boundary: their places in open_, innermost last.
    std::unordered_map<std::string, std::vector<size_t>> openByBoundary_;
};

// Parses data[0..length) into index, with encoded words decoded.
void ParseMimeMessage(MimeIndex &index, MimeHeaderObserver *observer, const char *data, size_t length);
