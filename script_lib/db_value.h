// The bridge from database values to script values: one column value of a
// fetched row becomes a Datum, an empty or NULL column of a given SQL type
// stands for its type's empty value, and long message columns keep their
// bytes in the row's own buffer instead of copying them.
//
//     numbers (tinyint, smallint, integer, real, double)  -> number
//     char, varchar, long text                            -> text
//     long text named with the message prefix             -> mail message bytes (mimeencodeddata)
//     NUMERIC, DECIMAL                                    -> text of the driver's digits
//     BIGINT                                              -> text of its decimal digits
//     DATE, TIME, TIMESTAMP                               -> date-time
//     bit, binary                                         -> an error naming the type
//     NULL                                                -> "", 0 or the current local date and time
#pragma once

#include <cstdint>
#include <string>

#include "core/blob.h"
#include "core/buf.h"
#include "core/datum.h"
#include "core/ptr.h"
#include "db/field_value.h"

// Long-text columns whose name starts with this (ignoring case) are message
// columns: their bytes reach scripts as they are stored.
inline constexpr char kMessageColumnPrefix[] = "Mime";

// True for a long-text column named with the message prefix.
bool IsMessageColumn(const Field &field);

// The script value of one column value.
Datum FieldToDatum(const FieldValueBase &value);
// The value that stands for an empty column of the SQL type.
Datum SqlValueToDatum(int32_t sqlType);
// "Scripts cannot use columns of type <name>".
std::string SqlTypeErrorText(int32_t sqlType);

// A Buf over the bytes of a column value, sharing its Blob: the bytes stay
// alive while the row or this buffer holds them. One trailing NUL is not
// counted.
class BufMimeEncodedData : public Buf {
public:
    explicit BufMimeEncodedData(const Ptr<Blob> &blob);
    const char *Data() const override { return data_; }
    uint32_t Length() const override { return length_; }

private:
    const char *data_;
    uint32_t length_;
    Ptr<Blob> blob_;
};
