// The index of a parsed mail message: a flat list of sections (header
// blocks, containers and leaf parts) with their byte ranges in the message
// image, and its storable text form.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

enum class SectionKind : int32_t { kHeader = 0, kContainer = 1, kLeaf = 2 };

// Disposition of a section: 0 when it is an attachment, 1 otherwise.
inline constexpr int32_t kDispositionAttachment = 0;
inline constexpr int32_t kDispositionOther = 1;

class MimeSection {
public:
    MimeSection() = default;
    MimeSection(int32_t kind, uint32_t start, uint32_t length, int32_t encoding, int32_t disposition,
                int32_t depth, bool alternative, std::string fileName, std::string description,
                std::string contentType, std::string charset, std::string dispositionParam);
    // A copy of section at another depth and byte range.
    MimeSection(const MimeSection &section, int32_t depth, uint32_t start, uint32_t length);

    int32_t GetKind() const noexcept { return kind; }
    bool IsLeaf() const noexcept { return kind == static_cast<int32_t>(SectionKind::kLeaf); }
    const std::string &GetFileName() const noexcept { return fileName; }
    const std::string &GetContentType() const noexcept { return contentType; }
    bool IsAttachment() const noexcept { return disposition == kDispositionAttachment; }
    // The content type before its first slash, and after it; the whole text
    // for both when it has no slash.
    std::string MediaType() const;
    std::string Subtype() const;

    int32_t kind = static_cast<int32_t>(SectionKind::kLeaf);
    uint32_t start = 0;
    uint32_t length = 0;  // 0 while the parser has not found the end
    int32_t disposition = kDispositionOther;
    int32_t encoding = 6;
    bool alternative = false;  // a later part of an alternative multipart
    int32_t depth = 0;
    std::string fileName;
    std::string description;
    std::string contentType;
    std::string charset;
    std::string dispositionParam;  // in memory only, never in the index text
};

class MimeIndex {
public:
    using SectionList = std::list<MimeSection>;

    size_t SectionCount() const noexcept { return sections_.size(); }
    SectionList &Sections() noexcept { return sections_; }
    const SectionList &Sections() const noexcept { return sections_; }
    // The boundary of the message's top-level multipart; empty when the
    // message is not multipart at the top.
    const std::string &Boundary() const noexcept { return boundary_; }
    void SetBoundary(std::string boundary) { boundary_ = std::move(boundary); }

    // Fills an empty index from its text form. A wrong version or a count of
    // 0 or less leaves it empty; missing lines read as zeros and empty texts.
    // A count beyond what the text's lines can hold is refused with xmsg.
    void ReadText(std::string_view text);
    std::string WriteText() const;

    // Raises xmsg unless every section lies within an image of length bytes.
    void CheckAgainst(uint64_t length) const;

    // The boundary for composing: the top-level one, or a new one made from
    // the clock (and kept) when the index has none.
    const std::string &ComposeBoundary();

    // Removes section i from the image (bytes[0..length)) together with the
    // gap before it; the later sections move down. Refused with xmsg,
    // before a byte moves, when i is out of range, the section is a
    // container, or the index does not fit the image.
    void RemoveSection(char *bytes, uint32_t &length, int64_t i);

    static constexpr int kVersion = 1;
    static constexpr size_t kLinesPerSection = 11;

private:
    SectionList sections_;
    std::string boundary_;
};

// Removes section i from the image and its index text: text, bytes and
// length are updated. The errors of MimeIndex::ReadText and RemoveSection.
void RemoveMimeSection(std::string &indexText, char *bytes, uint32_t &length, int64_t i);

// Appends the file name of every attachment leaf named in the index text.
template <class List>
void ListAttachmentNames(std::string_view indexText, List &names);

// The part of a file name after its last backslash, else its last slash,
// else its last colon.
std::string StripPath(std::string_view fileName);

// Clock of the boundaries made for composing; tests replace it.
struct BoundaryClock {
    uint32_t ticks;
    uint32_t packedDate;  // year * 512 + month * 32 + day
    uint32_t packedTime;  // hour << 22 | minute << 16 | second << 10 | milliseconds
};
using BoundaryClockSource = BoundaryClock (*)();
BoundaryClockSource SetBoundaryClockSource(BoundaryClockSource source);

template <class List>
void ListAttachmentNames(std::string_view indexText, List &names) {
    MimeIndex index;
    index.ReadText(indexText);
    for (const MimeSection &s : index.Sections())
        if (s.IsLeaf() && s.IsAttachment() && !s.fileName.empty())
            names.push_back(s.fileName);
}
