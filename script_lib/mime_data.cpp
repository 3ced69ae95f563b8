#include "script_lib/mime_data.h"

#include <cstring>
#include <string_view>
#include <typeinfo>

#include "core/str_printf.h"
#include "mime/mime_index.h"
#include "platform/xmsg.h"
#include "script/builtin.h"
#include "script_lib/mime_objects.h"

namespace {

void DataLength(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(static_cast<const DatumMimeData &>(self).Bytes()->Length());
}

void DataAsText(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // Copied by length and without conversion, so NUL bytes stay in the text.
    result = MakeString(std::string(static_cast<const DatumMimeData &>(self).Bytes()->View()));
}

// Sorted by name, ignoring case.
constexpr MethodEntry kMimeDataMethods[] = {
    {"asText", &DataAsText},
    {"length", &DataLength},
};

// The header of a message: the bytes before its first empty line (LF LF
// when the first line ends in a bare LF), or all of them.
void EncodedHeaderText(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const std::string_view bytes = static_cast<const DatumMimeEncodedData &>(self).Bytes()->View();
    const size_t lf = bytes.find('\n');
    // The test for position 0 comes first, as there is no byte before it to look at.
    const bool lfOnly = lf != std::string_view::npos && (lf == 0 || bytes[lf - 1] != '\r');
    const size_t end = bytes.find(lfOnly ? "\n\n" : "\r\n\r\n");
    // Without an empty line end is npos and substr takes all bytes. For "A: 1", CR LF CR LF, "hi"
    // end is 4 and the result is "A: 1" without its line end.
    result = MakeString(std::string(bytes.substr(0, end)));
}

// Removes a section from a copy of the bytes: the column value and every
// other value over the old bytes keep them; this value's window moves to
// the copy.
void EncodedRemoveSection(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    std::string indexText = ArgAsString(args, 0);
    const double n = ArgAsNumber(args, 1);
    MimeIndex index;
    index.ReadText(indexText);
    // Checked against the given index before anything changes, so a wrong number leaves this value
    // as it was.
    const int32_t section = CheckedSectionNumber(n, index.SectionCount());
    BufSub &window = static_cast<const DatumMimeEncodedData &>(self).Window();
    auto *copy = new SizeableBuf(window.Length());
    // Owned from here on, so an error thrown below frees the copy; the raw pointer stays for write
    // access.
    Ptr<Buf> bytes(copy);
    // An empty window may have no data pointer, and memcpy must not get a null one even for zero
    // bytes.
    if (window.Length() > 0)
        std::memcpy(copy->MutableData(), window.Data(), window.Length());
    uint32_t length = window.Length();
    RemoveMimeSection(indexText, copy->MutableData(), length, section);
    copy->SetLength(length);
    // The window moves last: if a step above throws, this value still shows its old bytes.
    window.SetRange(bytes, 0, length);
    result = MakeString(std::move(indexText));
}

constexpr MethodEntry kMimeEncodedDataMethods[] = {
    {"headerText", &EncodedHeaderText},
    {"removeSection", &EncodedRemoveSection},
};

void DecodedIsDamaged(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(static_cast<const DatumMimeDecodedData &>(self).Damaged());
}

constexpr MethodEntry kMimeDecodedDataMethods[] = {
    {"isDamaged", &DecodedIsDamaged},
};

}  // namespace

std::span<const MethodEntry> MimeDataMethodTable() { return kMimeDataMethods; }
std::span<const MethodEntry> MimeEncodedDataMethodTable() { return kMimeEncodedDataMethods; }
std::span<const MethodEntry> MimeDecodedDataMethodTable() { return kMimeDecodedDataMethods; }

Datum DatumMimeDecodedData::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kMimeDecodedDataMethods, name, args, result))
        return result;
    return DatumMimeData::CallMethod(name, args);
}

Datum DatumMimeData::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kMimeDataMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

// Wrapping the buffer here is what lets Window cast bytes_ to BufSub; any other kind of buffer
// would make that cast throw.
DatumMimeEncodedData::DatumMimeEncodedData(const Ptr<Buf> &buffer) : DatumMimeData(Ptr<Buf>(new BufSub(buffer))) {}

BufSub &DatumMimeEncodedData::Window() const { return dynamic_cast<BufSub &>(*bytes_); }

Datum *DatumMimeEncodedData::Clone() const {
    return new DatumMimeEncodedData(StableBytes(Window()));
}

Datum DatumMimeEncodedData::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kMimeEncodedDataMethods, name, args, result))
        return result;
    // Falls back to the plain data methods, so length and asText work on encoded data too.
    return DatumMimeData::CallMethod(name, args);
}

const DatumMimeEncodedData &AsDatumMimeEncodedData(const Datum &value, const char *label) {
    // The pointer form of the cast gives null for another class, which allows an error naming both
    // types.
    const auto *data = dynamic_cast<const DatumMimeEncodedData *>(&value.Letter());
    if (!data)
        VTHROW(xmsg(StrPrintf("%s must be a %s, not a %s", label, DatumMimeEncodedData::StaticTypeName(),
                              value.TypeName())));
    return *data;
}

Ptr<Buf> StableBytes(const BufSub &window) {
    // Takes the range as it is now, so a later SetRange on the given window does not reach the new
    // one.
    return Ptr<Buf>(new BufSub(window.Source(), window.Offset(), window.Length()));
}
