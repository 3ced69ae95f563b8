#include "core/buf.h"

#include <limits>

#include "core/str_printf.h"
#include "platform/xmsg.h"

namespace {

// Lengths are 32-bit; a larger buffer fails as an allocation would rather
// than report a cut length.
uint32_t CheckedLength(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max())
        VTHROW(xalloc(StrPrintf("byte buffer of %zu bytes exceeds the 4 GiB - 1 limit", n), n));
    return static_cast<uint32_t>(n);
}

}  // namespace

Buf::~Buf() = default;

BufString::BufString(std::string text) : text_(std::move(text)) { CheckedLength(text_.size()); }

// At least one byte is allocated, so Data is never null, also for size 0.
SizeableBuf::SizeableBuf(size_t size)
    : capacity_(CheckedLength(size)), length_(capacity_), data_(new char[size > 0 ? size : 1]) {}

void SizeableBuf::SetLength(size_t n) {
    if (n > length_)
        VTHROW(xmsg(StrPrintf("buffer length %zu exceeds its %u valid bytes", n,
                              static_cast<unsigned>(length_))));
    length_ = static_cast<uint32_t>(n);
}
