// The driver's type list read through a statement, for Field::SelectDriverType.
#include <cstring>

#include "db/field.h"
#include "db/odbc_handles.h"

namespace {
// Binds the type-info row's columns once and reads the list type by type.
class StatementTypes : public TypeInfoSource {
public:
    explicit StatementTypes(CSTMT &st) : st_(st) {
        st_.Unbind();
        st_.ResetParams();
    }

    bool Query(SQLSMALLINT sqlType) override {
        if (!OdbcSucceeded(st_.GetTypeInfo(sqlType)))
            return false;
        st_.BindCol(1, SQL_C_CHAR, typeName_, sizeof typeName_, &typeNameInd_);
        st_.BindCol(2, SQL_C_SSHORT, &dataType_, 0, &dataTypeInd_);
        st_.BindCol(3, SQL_C_SLONG, &columnSize_, 0, &columnSizeInd_);
        st_.BindCol(6, SQL_C_CHAR, createParams_, sizeof createParams_, &createParamsInd_);
        st_.BindCol(7, SQL_C_SSHORT, &nullable_, 0, &nullableInd_);
        st_.BindCol(11, SQL_C_SSHORT, &fixed_, 0, &fixedInd_);
        st_.BindCol(12, SQL_C_SSHORT, &autoIncrement_, 0, &autoIncrementInd_);
        return true;
    }

    bool Fetch(TypeInfoRow &row) override {
        if (!OdbcSucceeded(st_.Fetch()))
            return false;
        row.typeName = typeNameInd_ < 0 ? std::string() : std::string(typeName_);
        row.dataType = dataTypeInd_ < 0 ? 0 : dataType_;
        // A NULL size counts as unlimited.
        row.columnSize = columnSizeInd_ < 0 ? SQLINTEGER(0x7fffffff) : columnSize_;
        row.createParams = createParamsInd_ < 0 ? std::string() : std::string(createParams_);
        row.nullable = nullableInd_ < 0 ? 0 : nullable_;
        row.fixedPrecision = fixedInd_ >= 0 && fixed_ == 1;
        row.autoIncrement = autoIncrementInd_ >= 0 && autoIncrement_ == 1;
        return true;
    }

    void Close() override {
        st_.Close();
        st_.Unbind();
    }

    // SQLite keeps "varbinary(40)" as written and the catalogue reads the
    // size back from it, though its type list names no create parameters.
    bool KeepsDeclaredLengths() const override {
        return st_.Connection().GetDialect().Kind() == DialectKind::Sqlite;
    }

private:
    CSTMT &st_;
    char typeName_[32] = {};
    char createParams_[128] = {};
    SQLSMALLINT dataType_ = 0, nullable_ = 0, fixed_ = 0, autoIncrement_ = 0;
    SQLINTEGER columnSize_ = 0;
    SQLLEN typeNameInd_ = 0, dataTypeInd_ = 0, columnSizeInd_ = 0, createParamsInd_ = 0, nullableInd_ = 0,
           fixedInd_ = 0, autoIncrementInd_ = 0;
};
}  // namespace

void Field::SelectDriverType(CSTMT &statement) {
    if (sqlType_ == sqltype::None || sqlType_ == sqltype::DefinitionText)
        return;
    // Where the driver's list gives no fitting or a wrong type, the dialect names it.
    if (const char *name = statement.Connection().GetDialect().TypeName(SQLSMALLINT(sqlType_))) {
        SetDriverTypeName(name);
        return;
    }
    StatementTypes types(statement);
    SelectDriverType(types);
}

void FieldList::SelectDriverTypes(CSTMT &statement) {
    FncGetFieldTypeInfo f(statement);
    for (const Ptr<Field> &field : *this)
        f(field);
}

void FncGetFieldTypeInfo::operator()(const Ptr<Field> &field) const {
    if (field)
        field->SelectDriverType(statement_);
}
