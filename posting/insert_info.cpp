/*
 * Keeps the locator texts in a heap body owned by each object. Text setters pass a byte range to
 * the byte setters, which share one checked copy. Every constructor allocates the body, so methods
 * use it without a null check.
 */
#include "posting/insert_info.h"

#include <cstring>

#include "db/except_db.h"
#include "platform/xmsg.h"

namespace {

// Copies bytes into a field array of capacity max + 1 after checking them;
// the array is untouched when the bytes are refused.
template <size_t N>
void SetLocatorText(char (&array)[N], std::string_view bytes, const char *fieldName) {
    // For the record key N is 26, so 25 bytes fit and 26 are refused.
    constexpr size_t max = N - 1;
    if (bytes.size() > max)
        VTHROW(ExceptDb(-1, "The " + std::string(fieldName) + " of a record is " +
                                std::to_string(bytes.size()) + " bytes long; at most " + std::to_string(max) +
                                " are allowed."));
    // Readers stop at the first zero, so a key of AB, zero, C would read back as AB.
    if (bytes.find('\0') != std::string_view::npos)
        VTHROW(ExceptDb(-1, "The " + std::string(fieldName) + " of a record holds a zero byte."));
    std::memcpy(array, bytes.data(), bytes.size());
    array[bytes.size()] = '\0';
}

std::string_view TextOf(const char *text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace

InsertInfo::InsertInfo() : body_(std::make_unique<InsertInfoX>()) {}

// Delegating creates the body before the setters run; if one throws, the destructor still frees
// it.
InsertInfo::InsertInfo(const char *databaseName, const char *tableName, const char *recordKey)
    : InsertInfo() {
    if (databaseName)
        SetDatabaseName(databaseName);
    if (tableName)
        SetTableName(tableName);
    if (recordKey)
        SetRecordKey(recordKey);
}

// With no move constructor declared, moving also copies, so the source keeps its body.
InsertInfo::InsertInfo(const InsertInfo &other) : body_(std::make_unique<InsertInfoX>(*other.body_)) {}

// Writes into the existing body, so references taken from Body() stay valid.
InsertInfo &InsertInfo::operator=(const InsertInfo &other) {
    if (this != &other)
        *body_ = *other.body_;
    return *this;
}

InsertInfo::~InsertInfo() = default;

void InsertInfo::SetDatabaseName(const char *text) { SetDatabaseNameBytes(TextOf(text)); }
void InsertInfo::SetTableName(const char *text) { SetTableNameBytes(TextOf(text)); }
void InsertInfo::SetRecordKey(const char *text) { SetRecordKeyBytes(TextOf(text)); }

void InsertInfo::SetDatabaseNameBytes(std::string_view bytes) {
    SetLocatorText(body_->databaseName, bytes, kLocatorDatabaseField);
}
void InsertInfo::SetTableNameBytes(std::string_view bytes) {
    SetLocatorText(body_->tableName, bytes, kLocatorTableField);
}
void InsertInfo::SetRecordKeyBytes(std::string_view bytes) {
    SetLocatorText(body_->recordKey, bytes, kLocatorKeyField);
}
