// Header fields of mail messages: the table of known field names, the
// field slots of one header block, and the scanner that reads a block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Field ids: 0 to 57 are the known fields, then three ids that stand for
// any other field, the end of a header block and the end of the input.
enum class MsgFieldId : int32_t {
    kSubject = 9,
    kMimeVersion = 30,
    kContentType = 31,
    kContentTransferEncoding = 32,
    kContentId = 33,
    kContentDescription = 34,
    kContentDisposition = 35,
    kOther = 58,
    kEndOfBlock = 59,
    kEndOfInput = 60,
};
inline constexpr int32_t kFieldIdCount = 61;
inline constexpr int32_t kKnownFieldCount = 58;

// Category bits of the field table, for MsgFields::Restrict.
enum FieldCategory : uint32_t {
    kFieldTrace = 1,        // Received, Return-Path and the like
    kFieldAddress = 2,      // originator and destination fields
    kFieldInformational = 4,  // subject, dates, identification
    kFieldContent = 8,      // the MIME fields
    kFieldOther = 16,       // list, client and priority fields
};

class MsgFieldsX {
public:
    // The id of a known field name, ignoring case; kOther for any other.
    static MsgFieldId FieldId(std::string_view name);
    static const char *FieldName(int32_t id);
    static bool IsInCategory(int32_t id, uint32_t mask);
    static bool KeepWhenEmpty(int32_t id);
};

// The fields of one header block, one slot per field id.
class MsgFields {
public:
    // Absent: stores the value; present: appends a blank and the value. The
    // slot's flag is cleared.
    void Add(int32_t id, std::string_view value);
    void Set(int32_t id, std::string_view value, bool flag);
    // The value, empty when absent.
    const std::string &Get(int32_t id) const;
    bool Find(int32_t id, std::string &out) const;
    bool Has(int32_t id) const { return InRange(id) && slots_[id].value.has_value(); }
    bool IsEmpty(int32_t id) const { return !Has(id) || slots_[id].value->empty(); }
    bool Flag(int32_t id) const { return InRange(id) && slots_[id].flag; }
    void Remove(int32_t id);
    // Removes every field outside the categories of mask, and every absent
    // or empty field whose table entry is not kept when empty.
    void Restrict(uint32_t mask);
    // The value's tokens joined by commas, stored back (flag set).
    std::string GetJoined(int32_t id);

    void Add(MsgFieldId id, std::string_view value) { Add(static_cast<int32_t>(id), value); }
    const std::string &Get(MsgFieldId id) const { return Get(static_cast<int32_t>(id)); }
    bool Has(MsgFieldId id) const { return Has(static_cast<int32_t>(id)); }

private:
    static bool InRange(int32_t id) noexcept { return id >= 0 && id < kFieldIdCount; }
    struct Slot {
        std::optional<std::string> value;
        bool flag = false;
    };
    std::array<Slot, kFieldIdCount> slots_;
};

// Reads the fields of a header block line by line. A line ends at a line
// feed (a CR before it is dropped); continuation lines begin with a blank
// or a TAB.
class MSGScanner {
public:
    // The scanner reads input where it lies: it must outlive the scanner.
    explicit MSGScanner(std::string_view input, bool decodeWords = true) : input_(input), decodeWords_(decodeWords) {}

    // The id of the next field (its name in name when given), kEndOfBlock
    // at the empty line that ends the block (and ever after), kEndOfInput
    // when the input ends first.
    MsgFieldId Next(std::string *name = nullptr);
    // The current field's value with its continuation lines: in mode 0 each
    // is added after one blank without its leading white space, in mode 1
    // kept whole after a line feed. Encoded words are decoded when the
    // scanner was asked to.
    std::string Value(int mode = 0);
    // Every field into fields (others left out) up to the end of the block;
    // true when any field line was seen.
    bool ReadFields(MsgFields &fields);

    int32_t LineCount() const noexcept { return lineCount_; }
    // Where the scanner stands in its input.
    size_t Position() const noexcept { return at_; }

    static constexpr size_t kMaxLine = 1997;

private:
    bool ReadLine();
    void ConsumeLine() noexcept { held_ = false; }
    bool NextIsContinuation();

    std::string_view input_;
    size_t at_ = 0;
    int32_t phase_ = 0;  // 0 between fields, 1 on a field line, 2 after the block
    bool held_ = false;
    bool decodeWords_;
    std::string line_;
    size_t valueStart_ = 0;
    int32_t lineCount_ = 0;
};
