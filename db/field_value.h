// Field values and rows: one column value is its Field and a byte buffer; a
// row is a FieldValueList of counted values in column order.
//
// A value whose buffer has no data is SQL NULL. Each value class holds the
// bytes of one ODBC buffer type, so fetching and binding move exactly the
// bytes the class holds: INTEGER is 4 bytes (int32_t), BIGINT 8 (int64_t),
// REAL 4 (float, widened only when read as a number).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "core/blob.h"
#include "core/ptr.h"
#include "db/field.h"

class FieldValueBase {
public:
    FieldValueBase();
    explicit FieldValueBase(const Field &field);
    virtual ~FieldValueBase();

    // Adopts bytes allocated with new unsigned char[]; null and 0 make the
    // value NULL.
    virtual void SetData(void *bytes, size_t length);
    // Copies length bytes into a buffer of its own.
    void CopyData(const void *bytes, size_t length);

    const Field &GetField() const noexcept { return field_; }
    Field &GetField() noexcept { return field_; }
    void SetField(const Field &field) { field_ = field; }

    Blob &Buffer() const noexcept { return *value_; }
    // The buffer itself, for values that share the bytes instead of copying them.
    const Ptr<Blob> &SharedBuffer() const noexcept { return value_; }
    void *Data() const noexcept { return value_->Data(); }
    uint32_t Length() const noexcept { return value_->Size(); }
    bool IsNull() const noexcept { return value_->IsNull(); }
    std::string_view View() const noexcept { return value_->View(); }

private:
    Field field_;
    Ptr<Blob> value_;
};

// Character data, normally zero-terminated.
class FieldString : public FieldValueBase {
public:
    explicit FieldString(const Field &field) : FieldValueBase(field) {}
    // A copy of the text with its terminating zero; a null text is NULL.
    FieldString(const Field &field, const char *text);
    FieldString(const Field &field, std::string_view text);
};

// Raw bytes: bit, binary and long values.
class FieldBlob : public FieldValueBase {
public:
    explicit FieldBlob(const Field &field) : FieldValueBase(field) {}
    FieldBlob(const Field &field, std::string_view bytes) : FieldValueBase(field) {
        CopyData(bytes.data(), bytes.size());
    }
};

// One fixed-size value of T.
template <class T>
class FieldValue : public FieldValueBase {
public:
    explicit FieldValue(const Field &field) : FieldValueBase(field) {}
    FieldValue(const Field &field, const T *value) : FieldValueBase(field) {
        if (value)
            CopyData(value, sizeof(T));
    }
    FieldValue(const Field &field, const T &value) : FieldValueBase(field) { CopyData(&value, sizeof(T)); }
    // The value; T{} when NULL or not of this size.
    T Get() const noexcept {
        T v{};
        if (!IsNull() && Length() == sizeof(T))
            std::memcpy(&v, Data(), sizeof(T));
        return v;
    }
};

using FieldTinyInt = FieldValue<unsigned char>;
using FieldSmallInt = FieldValue<short>;
using FieldInteger = FieldValue<int32_t>;
using FieldBigInt = FieldValue<int64_t>;
using FieldReal = FieldValue<float>;
using FieldDouble = FieldValue<double>;
using FieldDate = FieldValue<DATE_STRUCT>;
using FieldTime = FieldValue<TIME_STRUCT>;
using FieldTimestamp = FieldValue<TIMESTAMP_STRUCT>;

class FieldValueList : public std::deque<Ptr<FieldValueBase>> {
public:
    void Append(const Ptr<FieldValueBase> &value) { push_back(value); }
};

// A new value of the class the column's buffer type calls for, ready to
// receive a fetched value.
Ptr<FieldValueBase> MakeFieldValue(const char *name, int32_t sqlType, int32_t size);

// Display text: digit groups for exact numerics, dates without leading
// zeros, a placeholder for binary data. For people and traces only.
std::string FieldValueText(const FieldValueBase &value);
// Lossless text of a value, read back exactly by the reload: the driver's
// digits for exact numerics, the shortest exact digits for floating point,
// ISO dates, the raw bytes of binary values.
std::string FieldValueDumpText(const FieldValueBase &value);
// The fewest plain digits (no exponent) that read back to exactly x;
// "Inf", "-Inf" and "NaN" for the values that have no digits.
std::string ExactDoubleText(double x);
// The double of a text ExactDoubleText writes (or of any decimal number
// with an optional '-'); false for any other text.
bool ReadExactDouble(std::string_view text, double &x);
// Exact-numeric text with ',' between groups of three digits before the
// point and at most two digits after it.
std::string GroupDigits(std::string_view text);
// Trace text of a row: name=value terms, each followed by the short
// separator when shortSeparator is set, by the long one otherwise.
std::string FieldAssignList(const FieldValueList &row, bool shortSeparator);

FieldValueList::const_iterator FindFieldValuePosition(const FieldValueList &row, std::string_view name);
FieldValueBase *FindFieldValue(const FieldValueList &row, std::string_view name);

// The text FieldValueText writes in place of binary data.
inline constexpr const char *kBinaryPlaceholder = "<BLOB data>";
inline constexpr const char *kNullText = "<NULL>";
