// Counted handles against the allocator, in a binary of its own: it replaces
// the global scalar new and delete to see the order in which blocks are
// freed and to make one chosen allocation fail.
#include "core/ptr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/xmsg.h"

namespace {
// The next scalar allocation of this size fails (0: none), with
// std::bad_alloc or, as the guarded allocator fails, with xalloc.
std::size_t gFailSize = 0;
bool gFailWithXalloc = false;
// Blocks freed while recording, in order; a fixed array, since the
// operators below must not allocate.
bool gRecording = false;
void *gFreed[16];
int gFreedCount = 0;

void NoteFree(void *p) {
    if (gRecording && p != nullptr && gFreedCount < 16)
        gFreed[gFreedCount++] = p;
}
}  // namespace

void *operator new(std::size_t n) {
    if (n != 0 && n == gFailSize) {
        gFailSize = 0;
        if (gFailWithXalloc)
            throw xalloc("out of memory", n);
        throw std::bad_alloc();
    }
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept {
    NoteFree(p);
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }

namespace {

// Larger than either count block, so failing a block's size never hits it.
struct Probe {
    static inline int destroyed = 0;
    // How many blocks had been freed when the destructor ran.
    static inline int freedBeforeDestructor = -1;
    int id;
    char padding[40] = {};
    explicit Probe(int i = 0) : id(i) {}
    ~Probe() {
        ++destroyed;
        freedBeforeDestructor = gFreedCount;
    }
};
static_assert(sizeof(Probe) != sizeof(PtrBase::Ref) && sizeof(Probe) != sizeof(PtrArrayBase::Ref));

// Exposes the count blocks the handles hold.
template <class T>
struct PeekPtr : Ptr<T> {
    using Ptr<T>::Ptr;
    const void *Block() const { return this->ref_; }
};
template <class T>
struct PeekArray : PtrArray<T> {
    using PtrArray<T>::PtrArray;
    const void *Block() const { return this->ref_; }
};

class PtrAllocTest : public ::testing::Test {
protected:
    void SetUp() override {
        Probe::destroyed = 0;
        Probe::freedBeforeDestructor = -1;
        gFreedCount = 0;
        gFailSize = 0;
        gFailWithXalloc = false;
    }
    void TearDown() override {
        gRecording = false;
        gFailSize = 0;
        gFailWithXalloc = false;
    }
};

// The last handle frees its count block before the pointee is deleted, so a
// destructor that reaches the handle again finds no live block to change.
TEST_F(PtrAllocTest, LastHandleFreesTheBlockBeforeThePointee) {
    Probe *raw = new Probe(1);
    const void *block;
    {
        PeekPtr<Probe> a(raw);
        block = a.Block();
        gRecording = true;
        {
            Ptr<Probe> copy(a);
        }
        EXPECT_EQ(gFreedCount, 0);  // earlier releases only decrement
    }
    gRecording = false;
    ASSERT_EQ(Probe::destroyed, 1);
    EXPECT_EQ(Probe::freedBeforeDestructor, 1);
    ASSERT_EQ(gFreedCount, 2);
    EXPECT_EQ(gFreed[0], block);
    EXPECT_EQ(gFreed[1], raw);
}

TEST_F(PtrAllocTest, LastArrayHandleFreesTheBlockBeforeTheElements) {
    const void *block;
    {
        PeekArray<Probe> a(2);
        block = a.Block();
        gRecording = true;
    }
    gRecording = false;
    ASSERT_EQ(Probe::destroyed, 2);
    EXPECT_EQ(Probe::freedBeforeDestructor, 1);
    ASSERT_EQ(gFreedCount, 2);
    EXPECT_EQ(gFreed[0], block);
}

// A count block that cannot be allocated: the object handed over is deleted
// and the failure passes on as the allocator's exception; a reset leaves the
// handle holding what it held.
TEST_F(PtrAllocTest, FailedBlockDeletesWhatWasHandedOver) {
    gFailSize = sizeof(PtrBase::Ref);
    EXPECT_THROW(Ptr<Probe>(new Probe(1)), xalloc);
    EXPECT_EQ(Probe::destroyed, 1);

    Ptr<Probe> held(new Probe(2));
    gFailSize = sizeof(PtrBase::Ref);
    EXPECT_THROW(held.Reset(new Probe(3)), xalloc);
    EXPECT_EQ(Probe::destroyed, 2);
    ASSERT_NE(held.Get(), nullptr);
    EXPECT_EQ(held->id, 2);
    EXPECT_EQ(held.UseCount(), 1);

    // Each array is made in a statement of its own: g++ 12 destroys the
    // elements of a new[] written inside a throwing call a second time.
    gFailSize = sizeof(PtrArrayBase::Ref);
    EXPECT_THROW(PtrArray<Probe>(2), xalloc);
    EXPECT_EQ(Probe::destroyed, 4);

    Probe *three = new Probe[3];
    gFailSize = sizeof(PtrArrayBase::Ref);
    EXPECT_THROW(PtrArray<Probe>(three, 3), xalloc);
    EXPECT_EQ(Probe::destroyed, 7);

    PtrArray<Probe> array(1);
    Probe *two = new Probe[2];
    gFailSize = sizeof(PtrArrayBase::Ref);
    EXPECT_THROW(array.Reset(two, 2), xalloc);
    EXPECT_EQ(Probe::destroyed, 9);
    EXPECT_EQ(array.Size(), 1);
    EXPECT_EQ(array.UseCount(), 1);
}

TEST_F(PtrAllocTest, FailedBlockFromTheGuardedAllocatorDeletesWhatWasHandedOver) {
    gFailWithXalloc = true;
    gFailSize = sizeof(PtrBase::Ref);
    EXPECT_THROW(Ptr<Probe>(new Probe(1)), xalloc);
    EXPECT_EQ(Probe::destroyed, 1);

    Probe *two = new Probe[2];
    gFailSize = sizeof(PtrArrayBase::Ref);
    EXPECT_THROW(PtrArray<Probe>(two, 2), xalloc);
    EXPECT_EQ(Probe::destroyed, 3);
}

}  // namespace
