/*
 * Describes table columns and turns them into SQL definition text. SelectDriverType first takes a
 * type row from the driver's list, and DefinitionText then joins quoted name, type name, length
 * and suffix. Before a type is chosen, DefinitionText gives an empty text for ordinary columns.
 * FieldList finds columns by name through NameEquals.
 */
#include "db/field.h"

#include <algorithm>

#include "db/dialect.h"

namespace {
constexpr const char *kNoDriverType = "<no type>";

// Folds only A to Z, whatever the locale, so bytes of UTF-8 letters must match exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A type name the catalogue gave with its length ("char(15)") takes none
// after it.
void AppendLengthOrBlank(std::string &out, int32_t length) {
    // Needs a non-empty out, because back() reads its last byte; both callers append a type name
    // first. With length 40, "varchar" becomes "varchar(40)", while "char(15)" gets only a blank.
    if (length > 0 && out.back() != ')') {
        out += '(';
        out += std::to_string(length);
        out += ')';
    } else {
        out += ' ';
    }
}
}  // namespace

bool NameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

std::string QuoteSqlName(std::string_view name) { return Dialect::QuoteIdentifier(name); }

Field::Field(const char *name, int32_t sqlType, int32_t size, const char *suffix)
    : name_(name ? name : ""), sqlType_(sqlType), size_(size), suffix_(suffix ? suffix : "") {}

Field::~Field() = default;

int32_t Field::DeclaredLength() const noexcept {
    switch (sqlType_) {
    case sqltype::Char:
    case sqltype::VarChar:
    case sqltype::Binary:
    case sqltype::VarBinary: return size_;
    default: return 0;
    }
}

std::string Field::DefinitionText() const {
    if (sqlType_ == sqltype::None || sqlType_ == sqltype::DefinitionText)
        return suffix_;
    if (driverTypeName_.empty())
        return {};
    std::string out = QuoteSqlName(name_);
    out += ' ';
    out += driverTypeName_;
    AppendLengthOrBlank(out, DefinitionLength());
    out += suffix_;
    return out;
}

std::string Field::Describe() const {
    std::string out = name_;
    out += ' ';
    out += driverTypeName_.empty() ? kNoDriverType : driverTypeName_;
    AppendLengthOrBlank(out, DefinitionLength());
    out += suffix_;
    if (const char *sqlName = SqlTypeName(sqlType_)) {
        // A blank is already there when no length and no suffix was written.
        if (out.back() != ' ')
            out += ' ';
        out += '[';
        out += sqlName;
        out += ']';
    }
    return out;
}

void Field::SelectDriverType(TypeInfoSource &source) {
    if (sqlType_ == sqltype::None || sqlType_ == sqltype::DefinitionText)
        return;
    TypeRequest request;
    request.sqlType = SQLSMALLINT(sqlType_);
    request.size = uint32_t(size_);
    request.wantsFixedPrecision = IsNumericSqlType(sqlType_);
    TypeInfoRow row;
    // The :: picks the free function over the member of the same name.
    if (!::SelectDriverType(source, request, row))
        return;
    // DeclaredLength goes by this type from now on, so a fallback outside the four sized types
    // drops the length though size_ stays.
    sqlType_ = row.dataType;
    driverTypeName_ = row.typeName;
    typeTakesLength_ = !row.createParams.empty() || source.KeepsDeclaredLengths();
}

FieldList::const_iterator FieldList::FindPosition(std::string_view name) const {
    // Null entries are skipped, and the first of two equal names wins.
    return std::find_if(begin(), end(), [&](const Ptr<Field> &f) { return f && NameEquals(f->Name(), name); });
}

FieldList::iterator FieldList::FindPosition(std::string_view name) {
    return std::find_if(begin(), end(), [&](const Ptr<Field> &f) { return f && NameEquals(f->Name(), name); });
}

Field *FieldList::Find(std::string_view name) const {
    auto it = FindPosition(name);
    return it == end() ? nullptr : it->Get();
}
