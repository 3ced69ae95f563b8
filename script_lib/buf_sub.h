// BufSub: a window (offset, length) onto another shared buffer.
#pragma once

#include <cstdint>

#include "core/buf.h"
#include "core/ptr.h"

class BufSub : public Buf {
public:
    // A window over the whole source.
    explicit BufSub(const Ptr<Buf> &source);
    BufSub(const Ptr<Buf> &source, uint32_t offset, uint32_t length);

    const char *Data() const override { return source_ ? source_->Data() + offset_ : ""; }
    uint32_t Length() const override { return length_; }

    // Looks at another range; raises xmsg, keeping the previous range, when
    // the range does not lie within the source.
    void SetRange(const Ptr<Buf> &source, uint32_t offset, uint32_t length);

    const Ptr<Buf> &Source() const noexcept { return source_; }
    uint32_t Offset() const noexcept { return offset_; }

private:
    Ptr<Buf> source_;
    uint32_t offset_ = 0;
    uint32_t length_ = 0;
};
