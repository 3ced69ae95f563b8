// Script values that hold bytes instead of text: the raw bytes of a stored
// message (encoded data, a window onto a message column's bytes) and the
// decoded content of one section.
#pragma once

#include <span>
#include <string>

#include "core/buf.h"
#include "core/datum_method.h"
#include "core/ptr.h"
#include "script_lib/buf_sub.h"

class DatumMimeData : public DatumMethod {
public:
    DatumMimeData() = default;
    explicit DatumMimeData(const Ptr<Buf> &bytes) : bytes_(bytes) {}
    const Ptr<Buf> &Bytes() const noexcept { return bytes_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    Ptr<Buf> RawBuf() const override { return bytes_; }
    Ptr<Buf> AsBuf() const override { return bytes_; }
    const char *TypeName() const override { return StaticTypeName(); }
    static const char *StaticTypeName() noexcept { return "mimedata"; }

protected:
    DatumMimeData(const DatumMimeData &) = default;
    Ptr<Buf> bytes_;
};

// The raw bytes of a message, always seen through a BufSub window.
class DatumMimeEncodedData : public DatumMimeData {
public:
    // A window over the whole buffer.
    explicit DatumMimeEncodedData(const Ptr<Buf> &buffer);

    BufSub &Window() const;
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    // A window of its own onto the same bytes: a later section removal
    // through one value leaves the other's length as it was.
    Datum *Clone() const override;
    static const char *StaticTypeName() noexcept { return "mimeencodeddata"; }
};

// The decoded content of one section, and whether its encoded data was
// damaged (what could be decoded is the content then).
class DatumMimeDecodedData : public DatumMimeData {
public:
    explicit DatumMimeDecodedData(const Ptr<Buf> &bytes, bool damaged = false)
        : DatumMimeData(bytes), damaged_(damaged) {}
    bool Damaged() const noexcept { return damaged_; }
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumMimeDecodedData(bytes_, damaged_); }
    static const char *StaticTypeName() noexcept { return "mimedecodeddata"; }

private:
    bool damaged_;
};

// The encoded data inside value; xmsg naming label, the expected and the
// given type when it is another class.
const DatumMimeEncodedData &AsDatumMimeEncodedData(const Datum &value, const char *label);

// The method tables, for the tests of their order.
std::span<const MethodEntry> MimeDataMethodTable();
std::span<const MethodEntry> MimeEncodedDataMethodTable();
std::span<const MethodEntry> MimeDecodedDataMethodTable();

// The bytes of a window as a new stable buffer: a window of its own over
// the window's source.
Ptr<Buf> StableBytes(const BufSub &window);
