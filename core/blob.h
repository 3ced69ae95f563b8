// Blob: a value-like byte buffer whose bytes are owned (freed with it) or
// borrowed from whoever provided them.
//
// Copying deep-copies owned bytes and shares borrowed ones, so a borrowed
// buffer must outlive every Blob that borrows it. Sizes are unsigned 32-bit;
// a size_t beyond that raises xalloc instead of being cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

// The body of a Blob; it belongs to exactly one Blob and is never shared.
struct BlobX {
    void *data = nullptr;
    uint32_t size = 0;
    // Bytes that may be read behind data: what was allocated for owned bytes,
    // what the provider declared for borrowed ones. SetSize stays within it.
    uint32_t capacity = 0;
    bool owner = true;
};

class Blob {
public:
    // Empty: null data, size 0, owner.
    Blob();
    // Owns n new bytes (not initialised).
    explicit Blob(size_t n);
    // Wraps the bytes without copying. With owner true the bytes (made with
    // new unsigned char[]) are handed over and freed by this Blob.
    Blob(void *data, size_t size, bool owner);
    Blob(const Blob &other);
    Blob &operator=(const Blob &other);
    virtual ~Blob();

    bool IsOwner() const noexcept { return x_.owner; }
    bool IsNull() const noexcept { return x_.data == nullptr; }
    void *Data() const noexcept { return x_.data; }
    uint32_t Size() const noexcept { return x_.size; }
    uint32_t Capacity() const noexcept { return x_.capacity; }
    std::string_view View() const noexcept {
        return {static_cast<const char *>(x_.data), x_.size};
    }

    // Frees the current bytes when owned (unless they are the same bytes),
    // then stores the three values as given; nothing is copied.
    void Set(void *data, size_t size, bool owner);
    // Owns a new copy of n bytes from data; null data or n == 0 leave null,
    // 0 and owner. The source may lie inside this Blob's own bytes.
    void CopyFrom(const void *data, size_t n);
    // Appends n bytes; the result is owned. n == 0 (or null data) changes
    // nothing, not even the owner flag; borrowed bytes are left alone.
    void Append(const void *data, size_t n);
    // Records how many bytes of the buffer are valid; raises xmsg beyond the
    // capacity, where later copies would read past the allocation.
    void SetSize(size_t n);
    // Exchanges the bytes, sizes and owner flags of two Blobs; nothing is
    // copied or freed.
    void Swap(Blob &other) noexcept { std::swap(x_, other.x_); }

private:
    void FreeOwned() noexcept;

    // In place: a Blob costs no allocation of its own beyond its bytes.
    BlobX x_;
};
