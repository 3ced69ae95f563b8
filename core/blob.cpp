#include "core/blob.h"

#include <cstring>
#include <limits>
#include <string>

#include "core/str_printf.h"
#include "platform/xmsg.h"

namespace {

constexpr size_t kMaxBlobSize = std::numeric_limits<uint32_t>::max();

// Sizes above 4 GiB - 1 do not fit the 32-bit size field; cutting them would
// lose bytes silently, so they fail like an allocation that cannot be made.
uint32_t CheckedSize(size_t n) {
    if (n > kMaxBlobSize)
        VTHROW(xalloc(StrPrintf("byte buffer of %zu bytes exceeds the 4 GiB - 1 limit", n), n));
    return static_cast<uint32_t>(n);
}

unsigned char *AllocBytes(uint32_t n) { return new unsigned char[n]; }

}  // namespace

Blob::Blob() = default;

Blob::Blob(size_t n) {
    uint32_t size = CheckedSize(n);
    x_.data = AllocBytes(size);
    x_.size = size;
    x_.capacity = size;
}

Blob::Blob(void *data, size_t size, bool owner) {
    Set(data, size, owner);
}

Blob::Blob(const Blob &other) { *this = other; }

Blob &Blob::operator=(const Blob &other) {
    if (&other == this)
        return *this;
    if (other.x_.owner) {
        CopyFrom(other.x_.data, other.x_.size);
        return *this;
    }
    FreeOwned();
    x_ = other.x_;
    return *this;
}

Blob::~Blob() { FreeOwned(); }

void Blob::FreeOwned() noexcept {
    if (x_.owner)
        delete[] static_cast<unsigned char *>(x_.data);
    x_.data = nullptr;
}

void Blob::Set(void *data, size_t size, bool owner) {
    uint32_t n;
    try {
        n = CheckedSize(size);
    } catch (...) {
        // Owned bytes were handed over: nobody else will free them.
        if (owner && data != x_.data)
            delete[] static_cast<unsigned char *>(data);
        throw;
    }
    // Storing the bytes already held (to record a new size or owner flag)
    // must not free them first.
    if (data != x_.data)
        FreeOwned();
    x_.data = data;
    x_.size = n;
    x_.capacity = n;
    x_.owner = owner;
}

void Blob::CopyFrom(const void *data, size_t n) {
    // Allocate and copy before the old bytes go: the source may be them.
    unsigned char *copy = nullptr;
    uint32_t size = 0;
    if (n > 0 && data != nullptr) {
        size = CheckedSize(n);
        copy = AllocBytes(size);
        std::memcpy(copy, data, size);
    }
    FreeOwned();
    x_.data = copy;
    x_.size = size;
    x_.capacity = size;
    x_.owner = true;
}

void Blob::Append(const void *data, size_t n) {
    if (n == 0 || data == nullptr)
        return;
    uint32_t oldSize = x_.size;
    uint32_t total = CheckedSize(static_cast<size_t>(oldSize) + n);
    unsigned char *bytes = AllocBytes(total);
    if (x_.data != nullptr && oldSize > 0)
        std::memcpy(bytes, x_.data, oldSize);
    std::memcpy(bytes + oldSize, data, n);
    Set(bytes, total, true);
}

void Blob::SetSize(size_t n) {
    if (n > x_.capacity)
        VTHROW(xmsg(StrPrintf("byte buffer size %zu exceeds its %u allocated bytes", n,
                              static_cast<unsigned>(x_.capacity))));
    x_.size = static_cast<uint32_t>(n);
}
