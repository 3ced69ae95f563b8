// The record locator: the database (data-source) name, table name and
// record key that say where a posted record goes. It travels from the
// place a record is parsed (reload, schema application, script posting
// objects) through posting, which writes a generated key back into it.
//
// A cut name or key would address another database, table or record (an
// update could then change another row), so every setter refuses a text
// over its limit, and one holding a zero byte, with ExceptDb -1 naming the
// field, and leaves the locator as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The body: fixed arrays, each text always zero-terminated within its
// array; an empty text means "not set".
struct InsertInfoX {
    static constexpr size_t kDatabaseNameMax = 32;
    static constexpr size_t kTableNameMax = 254;
    static constexpr size_t kRecordKeyMax = 25;

    uint8_t flag = 0;  // carried by copies, read by no posting operation
    char databaseName[kDatabaseNameMax + 1] = {};
    char tableName[kTableNameMax + 1] = {};
    char recordKey[kRecordKeyMax + 1] = {};
};

class InsertInfo {
public:
    InsertInfo();
    // Each non-null argument is set through its setter (and refused like it).
    InsertInfo(const char *databaseName, const char *tableName, const char *recordKey);
    InsertInfo(const InsertInfo &other);
    InsertInfo &operator=(const InsertInfo &other);
    // Script posting objects derive from the locator.
    virtual ~InsertInfo();

    std::string GetDatabaseName() const { return body_->databaseName; }
    std::string GetTableName() const { return body_->tableName; }
    std::string GetRecordKey() const { return body_->recordKey; }

    // Zero-terminated texts; a null text sets the empty text.
    void SetDatabaseName(const char *text);
    void SetTableName(const char *text);
    void SetRecordKey(const char *text);

    // Exactly the bytes of the range.
    void SetDatabaseNameBytes(std::string_view bytes);
    void SetTableNameBytes(std::string_view bytes);
    void SetRecordKeyBytes(std::string_view bytes);

    // Posting reads the texts in place.
    const InsertInfoX &Body() const noexcept { return *body_; }
    uint8_t Flag() const noexcept { return body_->flag; }
    void SetFlag(uint8_t flag) noexcept { body_->flag = flag; }

private:
    std::unique_ptr<InsertInfoX> body_;
};

// The names of the three locator fields, as messages name them.
inline constexpr const char *kLocatorDatabaseField = "database name";
inline constexpr const char *kLocatorTableField = "table name";
inline constexpr const char *kLocatorKeyField = "record key";
