// Byte buffers, in a binary of their own: it replaces the array forms of the
// global new and delete to count live blocks, so a leak or a double release
// of owned bytes shows in every build, not only under the sanitizer.
#include "core/blob.h"
#include "core/buf.h"
#include "core/ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/xmsg.h"

namespace {
// Atomic because any thread may allocate, and constant-initialized, so arrays allocated before
// main are counted correctly too.
std::atomic<long> gLiveArrays{0};
}

// malloc(0) may return null, which would look like exhausted memory here, so an empty array asks
// for one byte. A failed allocation throws before it is counted.
void *operator new[](std::size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    ++gLiveArrays;
    return p;
}
// Deleting null is legal and was never counted by new[], so it must not lower the count.
void operator delete[](void *p) noexcept {
    if (!p)
        return;
    --gLiveArrays;
    std::free(p);
}
// The compiler may call the sized form instead of the plain one; forwarding keeps both in the same
// count.
void operator delete[](void *p, std::size_t) noexcept { operator delete[](p); }

namespace {

std::string Bytes(const Blob &b) { return std::string(b.View()); }

// Live() is the number of array blocks allocated since SetUp and not yet freed. Measuring against
// a baseline keeps blocks that were live before the test out of the result.
class BlobTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = gLiveArrays.load(); }
    long Live() const { return gLiveArrays.load() - baseline_; }

    long baseline_ = 0;
    char borrowed_[5] = {'h', 'e', 'l', 'l', 'o'};
};

TEST_F(BlobTest, OwningCopyIsIndependentAndBothFreeTheirBytes) {
    {
        Blob a(4);
        std::memcpy(a.Data(), "abcd", 4);
        Blob b(a);
        Blob c;
        c = a;
        // One block each for a, b and c: both the copy constructor and the assignment allocated
        // their own.
        EXPECT_EQ(Live(), 3);
        EXPECT_NE(b.Data(), a.Data());
        EXPECT_NE(c.Data(), a.Data());
        EXPECT_TRUE(b.IsOwner());
        static_cast<char *>(b.Data())[0] = 'X';
        EXPECT_EQ(Bytes(a), "abcd");
        EXPECT_EQ(Bytes(b), "Xbcd");
        EXPECT_EQ(Bytes(c), "abcd");
    }
    EXPECT_EQ(Live(), 0);
}

TEST_F(BlobTest, BorrowingCopySharesThePointerAndFreesNothing) {
    {
        Blob a(borrowed_, sizeof borrowed_, false);
        Blob b(a);
        Blob c(3);  // owned bytes go when c starts to borrow
        c = a;
        // Checked while all three blobs are alive, so the three bytes c owned must have been freed
        // by the assignment itself, not by a destructor.
        EXPECT_EQ(Live(), 0);
        for (const Blob *x : {&b, &c}) {
            EXPECT_EQ(x->Data(), borrowed_);
            EXPECT_EQ(x->Size(), 5u);
            EXPECT_FALSE(x->IsOwner());
        }
    }
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(std::string(borrowed_, 5), "hello");
}

TEST_F(BlobTest, HandedOverBytesAreFreedByTheBlob) {
    {
        // The block comes from the counting new[], so it shows up in Live() and must be freed with
        // delete[].
        Blob a(new unsigned char[3]{'x', 'y', 'z'}, 3, true);
        EXPECT_TRUE(a.IsOwner());
        EXPECT_EQ(Bytes(a), "xyz");
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(Live(), 0);
}

// Runs both kinds of empty source against an owning and a borrowing blob. Each must end up as a
// default one would: null, size 0 and marked as owner.
TEST_F(BlobTest, CopyFromNothingLeavesNullZeroOwner) {
    struct Case {
        const char *what;
        const void *data;
        size_t n;
    };
    const Case cases[] = {{"null data", nullptr, 5}, {"zero bytes", "abc", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Blob owned(4);
        owned.CopyFrom(c.data, c.n);
        Blob borrowing(borrowed_, 5, false);
        borrowing.CopyFrom(c.data, c.n);
        for (const Blob *b : {&owned, &borrowing}) {
            EXPECT_TRUE(b->IsNull());
            EXPECT_EQ(b->Size(), 0u);
            EXPECT_TRUE(b->IsOwner());
        }
        // Both blobs are still in scope, so CopyFrom itself must have released the four owned
        // bytes.
        EXPECT_EQ(Live(), 0);
    }
}

TEST_F(BlobTest, AppendNothingKeepsTheOwnerFlag) {
    Blob borrowing(borrowed_, 5, false);
    borrowing.Append("abc", 0);
    borrowing.Append(nullptr, 3);
    EXPECT_FALSE(borrowing.IsOwner());
    EXPECT_EQ(borrowing.Data(), borrowed_);
    EXPECT_EQ(borrowing.Size(), 5u);
}

TEST_F(BlobTest, AppendOntoBorrowedBytesLeavesThemAlone) {
    {
        Blob b(borrowed_, 5, false);
        b.Append(", world", 7);
        EXPECT_TRUE(b.IsOwner());
        EXPECT_NE(b.Data(), borrowed_);
        EXPECT_EQ(Bytes(b), "hello, world");
        EXPECT_EQ(std::string(borrowed_, 5), "hello");
        Blob empty;
        empty.Append("ab", 2);
        empty.Append("c", 1);
        EXPECT_EQ(Bytes(empty), "abc");
        // One block for b and one for empty: whatever held "ab" before "c" was appended must not
        // stay behind as a second block.
        EXPECT_EQ(Live(), 2);
    }
    EXPECT_EQ(Live(), 0);
}

// Each step passes the blob's own bytes as the source, so a method that freed or overwrote its
// block before reading from it would fail here. The steps build on each other: "abcdef", then
// "cde" from offset 2, then "cdecde", then "cd".
TEST_F(BlobTest, OwnBytesAsSourceSurvive) {
    {
        Blob a(6);
        std::memcpy(a.Data(), "abcdef", 6);
        const Blob &self = a;
        a = self;
        EXPECT_EQ(Bytes(a), "abcdef");

        a.CopyFrom(a.Data(), a.Size());
        EXPECT_EQ(Bytes(a), "abcdef");
        a.CopyFrom(static_cast<char *>(a.Data()) + 2, 3);
        EXPECT_EQ(Bytes(a), "cde");

        a.Append(a.Data(), a.Size());
        EXPECT_EQ(Bytes(a), "cdecde");

        a.Set(a.Data(), 2, true);  // the same bytes with a new size stay held
        EXPECT_EQ(Bytes(a), "cd");
        // After all these steps a single block is left, so every block that was replaced on the
        // way has been freed.
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(Live(), 0);
}

// Shrinking keeps the allocation and the bytes behind the new size, so growing back to 8 brings
// "45678" back. The limit is the capacity, and a refused size leaves the old one in place.
TEST_F(BlobTest, SetSizeStaysWithinTheAllocation) {
    Blob a(8);
    std::memcpy(a.Data(), "12345678", 8);
    a.SetSize(3);
    EXPECT_EQ(Bytes(a), "123");
    a.SetSize(8);
    EXPECT_EQ(Bytes(a), "12345678");
    EXPECT_THROW(a.SetSize(9), xmsg);
    EXPECT_EQ(a.Size(), 8u);

    a.SetSize(2);
    Blob copy(a);  // copies the valid bytes only
    EXPECT_EQ(copy.Capacity(), 2u);
    EXPECT_THROW(copy.SetSize(8), xmsg);

    Blob borrowing(borrowed_, 5, false);
    EXPECT_THROW(borrowing.SetSize(6), xmsg);
    Blob empty;
    EXPECT_THROW(empty.SetSize(1), xmsg);
}

TEST_F(BlobTest, SizesBeyondThirtyTwoBitsRaiseXallocWithoutTouchingBytes) {
    // 4294967296, the first size that 32 bits cannot hold. The sum is done in size_t, since in
    // uint32_t it would wrap to 0.
    const size_t tooBig = size_t{std::numeric_limits<uint32_t>::max()} + 1;
    EXPECT_THROW(Blob b(tooBig), xalloc);
    Blob a(2);
    std::memcpy(a.Data(), "ok", 2);
    // The source is never read: the size is checked first.
    EXPECT_THROW(a.CopyFrom(borrowed_, tooBig), xalloc);
    // The appended length, 4294967295, still fits 32 bits by itself; only the total with the two
    // bytes already held goes over.
    EXPECT_THROW(a.Append(borrowed_, tooBig - 1), xalloc);
    EXPECT_THROW(a.Set(borrowed_, tooBig, false), xalloc);
    EXPECT_EQ(Bytes(a), "ok");
    EXPECT_THROW(Blob(new unsigned char[1], tooBig, true), xalloc);
    EXPECT_EQ(Live(), 1);  // the handed-over block was freed, not leaked
}

// Changing text after construction must not show through the buffer. An empty buffer has length 0
// but still a non-null data pointer.
TEST(BufTest, BufStringHoldsItsOwnCopy) {
    std::string text = "abc";
    Ptr<Buf> b(new BufString(text));
    text[0] = 'X';
    EXPECT_EQ(b->View(), "abc");
    EXPECT_EQ(b->Length(), 3u);
    Ptr<Buf> empty(new BufString(""));
    EXPECT_EQ(empty->Length(), 0u);
    EXPECT_NE(empty->Data(), nullptr);
}

TEST(BufTest, SizeableBufOnlyShrinks) {
    long before = gLiveArrays.load();
    {
        Ptr<Buf> held(new SizeableBuf(10));
        // Ptr<Buf> gives only the base type, so the cast is needed to reach MutableData and
        // SetLength; held keeps the ownership.
        auto *s = static_cast<SizeableBuf *>(held.Get());
        EXPECT_EQ(s->Length(), 10u);
        std::memcpy(s->MutableData(), "decoded", 7);
        s->SetLength(7);
        EXPECT_EQ(held->View(), "decoded");
        // The limit is the current length, 7, and not the 10 bytes first asked for: once shrunk,
        // the buffer cannot grow back.
        EXPECT_THROW(s->SetLength(8), xmsg);
        EXPECT_EQ(s->Length(), 7u);
        SizeableBuf zero(0);
        EXPECT_NE(zero.Data(), nullptr);
        EXPECT_EQ(zero.Length(), 0u);
    }
    EXPECT_EQ(gLiveArrays.load(), before);  // deleted through Ptr<Buf>
}

}  // namespace
