// Field: the description of one column (name, SQL type, size, definition
// suffix, the driver's name for its type); FieldList: a table's columns in
// order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/ptr.h"
#include "db/sql_types.h"

class CSTMT;

class Field {
public:
    Field() = default;
    // A null name or suffix gives an empty text.
    Field(const char *name, int32_t sqlType, int32_t size, const char *suffix);
    virtual ~Field();

    const std::string &Name() const noexcept { return name_; }
    void SetName(std::string_view name) { name_ = name; }
    int32_t SqlType() const noexcept { return sqlType_; }
    void SetSqlType(int32_t t) noexcept { sqlType_ = t; }
    int32_t Size() const noexcept { return size_; }
    void SetSize(int32_t size) noexcept { size_ = size; }
    const std::string &Suffix() const noexcept { return suffix_; }
    void SetSuffix(std::string_view s) { suffix_ = s; }
    const std::string &DriverTypeName() const noexcept { return driverTypeName_; }
    void SetDriverTypeName(std::string_view n) {
        driverTypeName_ = n;
        typeTakesLength_ = true;
    }

    // The size for CHAR, VARCHAR, BINARY and VARBINARY; 0 for every other type.
    int32_t DeclaredLength() const noexcept;
    // The column definition for CREATE TABLE and ADD COLUMN: the quoted name,
    // the driver type, the bracketed length when declared and the driver
    // type takes one (PostgreSQL's bytea takes none), the suffix. Empty
    // when no driver type was chosen; the suffix alone for types 0 and -8.
    std::string DefinitionText() const;
    // One line for the schema dialog.
    std::string Describe() const;

    // Gives the field its driver type from the driver's type list; the SQL
    // type may become a fallback type. Nothing happens for types 0 and -8,
    // and the field is unchanged when no type is found.
    void SelectDriverType(TypeInfoSource &source);
    void SelectDriverType(CSTMT &statement);

private:
    std::string name_;
    int32_t sqlType_ = 0;
    int32_t size_ = 0;
    std::string suffix_;
    std::string driverTypeName_;
    // The chosen driver type takes a length (its type row lists create
    // parameters); false for types such as bytea, where "bytea(16)" is a
    // syntax error.
    bool typeTakesLength_ = true;

    int32_t DefinitionLength() const noexcept { return typeTakesLength_ ? DeclaredLength() : 0; }
};

// Quotes a table, column or index name for SQL: double quotes, inner ones doubled.
std::string QuoteSqlName(std::string_view name);

class FieldList : public std::deque<Ptr<Field>> {
public:
    // Position of the first field whose name equals name ignoring case; end() when none.
    const_iterator FindPosition(std::string_view name) const;
    iterator FindPosition(std::string_view name);
    // That field, or null.
    Field *Find(std::string_view name) const;
    void SelectDriverTypes(CSTMT &statement);
};

// Applies Field::SelectDriverType with one statement to counted fields.
class FncGetFieldTypeInfo {
public:
    explicit FncGetFieldTypeInfo(CSTMT &statement) : statement_(statement) {}
    virtual ~FncGetFieldTypeInfo() = default;
    void operator()(const Ptr<Field> &field) const;

private:
    CSTMT &statement_;
};

// ASCII case-insensitive equality of two names.
bool NameEquals(std::string_view a, std::string_view b);
