#include "script_lib/db_value.h"

#include <cstring>

#include "core/datum_date_time.h"
#include "core/date_time.h"
#include "core/str_printf.h"
#include "core/string_less.h"
#include "db/sql_types.h"
#include "platform/xmsg.h"
#include "script_lib/mime_data.h"

namespace {

constexpr const char *kUnsupportedTypeFormat = "Scripts cannot use columns of type %s";
constexpr const char *kUnknownTypeText = "unknown";

template <class T>
T StoredValue(const FieldValueBase &value) {
    // T must be the type the value was stored with: on a mismatch this reference cast throws
    // std::bad_cast.
    return dynamic_cast<const FieldValue<T> &>(value).Get();
}

// A date or time column's value posts back as the date or the time it was.
Datum DateTimeDatum(const DateTime &dt, int32_t sqlType) {
    const DateTimePart part = sqlType == sqltype::Date   ? DateTimePart::Date
                              : sqlType == sqltype::Time ? DateTimePart::Time
                                                         : DateTimePart::Both;
    return MakeDatum<DatumDateTime>(dt, part);
}

// The column's own bytes, shared with the row: a message object made from
// the value parses them without a copy.
Datum MessageBytes(const FieldValueBase &value) {
    return MakeDatum<DatumMimeEncodedData>(Ptr<Buf>(new BufMimeEncodedData(value.SharedBuffer())));
}

}  // namespace

bool IsMessageColumn(const Field &field) {
    // sizeof counts the closing NUL, so the prefix length is 5 - 1 = 4.
    constexpr size_t n = sizeof(kMessageColumnPrefix) - 1;
    return field.SqlType() == sqltype::LongVarChar && field.Name().size() >= n &&
           CompareIgnoreCase(std::string_view(field.Name()).substr(0, n), kMessageColumnPrefix) == 0;
}

std::string SqlTypeErrorText(int32_t sqlType) {
    const char *name = SqlTypeName(sqlType);
    return StrPrintf(kUnsupportedTypeFormat, name && *name ? name : kUnknownTypeText);
}

Datum SqlValueToDatum(int32_t sqlType) {
    switch (SqlCType(sqlType)) {
    case SQL_C_CHAR:
    case SQL_C_SBIGINT: return MakeString(std::string());
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP: return DateTimeDatum(DateTime::Now(), sqlType);
    case SQL_C_UTINYINT:
    case SQL_C_LONG:
    case SQL_C_SHORT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: return MakeNumber(0);
    default: VTHROW(xmsg(SqlTypeErrorText(sqlType)));
    }
}

Datum FieldToDatum(const FieldValueBase &value) {
    const Field &field = value.GetField();
    const int32_t type = field.SqlType();
    if (value.IsNull())
        return SqlValueToDatum(type);
    switch (SqlCType(type)) {
    case SQL_C_CHAR:
        if (IsMessageColumn(field))
            return MessageBytes(value);
        // Exact numerics keep the driver's digits: the grouped display text
        // would not read back as the same number.
        if (IsNumericSqlType(type))
            return MakeString(FieldValueDumpText(value));
        return MakeString(FieldValueText(value));
    case SQL_C_SBIGINT:
        // As text: a double would cut values beyond 2^53.
        return MakeString(FieldValueDumpText(value));
    case SQL_C_UTINYINT: return MakeNumber(StoredValue<unsigned char>(value));
    case SQL_C_LONG: return MakeNumber(StoredValue<int32_t>(value));
    case SQL_C_SHORT: return MakeNumber(StoredValue<short>(value));
    case SQL_C_FLOAT: return MakeNumber(static_cast<double>(StoredValue<float>(value)));
    case SQL_C_DOUBLE: return MakeNumber(StoredValue<double>(value));
    case SQL_C_DATE: {
        DateTime dt;
        dt.SetDate(StoredValue<DATE_STRUCT>(value));
        return DateTimeDatum(dt, type);
    }
    case SQL_C_TIME: {
        DateTime dt;
        dt.SetTime(StoredValue<TIME_STRUCT>(value));
        return DateTimeDatum(dt, type);
    }
    case SQL_C_TIMESTAMP: {
        DateTime dt;
        dt.SetTimestamp(StoredValue<TIMESTAMP_STRUCT>(value));
        return DateTimeDatum(dt, type);
    }
    default: VTHROW(xmsg(SqlTypeErrorText(type)));
    }
}

BufMimeEncodedData::BufMimeEncodedData(const Ptr<Blob> &blob) : data_(""), length_(0) {
    // A size of zero has to leave here, since the last-byte test below would index with 0 - 1. The
    // members then describe an empty string.
    if (!blob || blob->Size() == 0 || blob->IsNull())
        return;
    blob_ = blob;
    data_ = static_cast<const char *>(blob->Data());
    length_ = blob->Size();
    // Four bytes a, b, NUL, NUL give a length of 3.
    if (data_[length_ - 1] == '\0')
        --length_;
}
