// Buf: an abstract read-only byte sequence, held through Ptr<Buf>.
//
// The trace log sends Bufs to its socket, mail messages are held as one Buf,
// script values turn into Bufs for posting and hashing. BufString holds a
// string; SizeableBuf is filled after it is made and can only shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class Buf {
public:
    virtual ~Buf();
    // First byte; valid as long as the Buf lives.
    virtual const char *Data() const = 0;
    virtual uint32_t Length() const = 0;

    std::string_view View() const { return {Data(), Length()}; }
};

// A Buf over its own copy of a string.
class BufString : public Buf {
public:
    explicit BufString(std::string text);
    const char *Data() const override { return text_.data(); }
    uint32_t Length() const override { return static_cast<uint32_t>(text_.size()); }
    const std::string &Text() const noexcept { return text_; }

private:
    std::string text_;
};

// A fixed block of bytes allocated when the buffer is made. The filler
// writes through MutableData and then records, with SetLength, how many of
// the bytes are valid; the length can only be lowered.
class SizeableBuf : public Buf {
public:
    explicit SizeableBuf(size_t size);
    const char *Data() const override { return data_.get(); }
    uint32_t Length() const override { return length_; }

    char *MutableData() noexcept { return data_.get(); }
    uint32_t Capacity() const noexcept { return capacity_; }
    // Raises xmsg when n exceeds the current length.
    void SetLength(size_t n);

private:
    uint32_t capacity_;
    uint32_t length_;
    std::unique_ptr<char[]> data_;
};
