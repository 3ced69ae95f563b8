/*
 * Checks and stores the window of a BufSub; both constructors go through SetRange.
 */
#include "script_lib/buf_sub.h"

#include "core/str_printf.h"
#include "platform/xmsg.h"

BufSub::BufSub(const Ptr<Buf> &source) { SetRange(source, 0, source ? source->Length() : 0); }

BufSub::BufSub(const Ptr<Buf> &source, uint32_t offset, uint32_t length) { SetRange(source, offset, length); }

void BufSub::SetRange(const Ptr<Buf> &source, uint32_t offset, uint32_t length) {
    // A null source counts as 0 bytes, so only 0 + 0 fits it. With 10 bytes, 8 + 3 fails because 3
    // > 2.
    const uint32_t size = source ? source->Length() : 0;
    // Compared without a sum, which could wrap.
    if (offset > size || length > size - offset)
        VTHROW(xmsg(StrPrintf("byte window %u + %u lies beyond its buffer of %u bytes", offset, length, size)));
    source_ = source;
    offset_ = offset;
    length_ = length;
}
