/*
 * Checks the reference-counted handles Ptr and PtrArray by counting what happens to the objects
 * they hold. Tracked adds to static counters when built and destroyed, and the fixture zeroes them
 * before a test body runs, so the expected numbers are absolute. Handles are copied, assigned and
 * reset while UseCount shows how many share a block. Where a test closes an inner scope, the
 * checks behind it see the state after the last handle has gone.
 */
#include "core/ptr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts constructions and destructions, so a test can see a pointee
// deleted twice (or never) even in a build without the sanitizer.
struct Tracked {
    // Raised in the int constructor alone, so the tests create pointees and do not copy them; a
    // copied Tracked would lower the balance on destruction without having raised it.
    static inline int live = 0;
    static inline int destroyed = 0;
    // Takes the id at destruction, so an id changed after construction is the one recorded.
    static inline std::vector<int> order;
    int id;
    // The default argument lets `new Tracked[n]` build elements, which then all start with id 0.
    explicit Tracked(int i = 0) : id(i) { ++live; }
    // Being virtual makes Tracked polymorphic, which a dynamic_cast down from it requires, and
    // allows deletion of a TrackedDerived through a base pointer.
    virtual ~Tracked() {
        --live;
        ++destroyed;
        order.push_back(id);
    }
};

struct TrackedDerived : Tracked {
    explicit TrackedDerived(int i) : Tracked(i) {}
};

// Members are destroyed in reverse order of declaration, so `next` lets go before `tag` records
// its id. A node 1 that solely owned node 2 would leave the order 2, 1.
struct Node {
    Tracked tag;
    Ptr<Node> next;
    explicit Node(int id) : tag(id) {}
};

class PtrTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tracked::live = 0;
        Tracked::destroyed = 0;
        Tracked::order.clear();
    }
};

TEST_F(PtrTest, NullHandleHoldsItsOwnBlock) {
    Ptr<Tracked> a;
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(a.Get(), nullptr);
    Ptr<Tracked> b(a);
    // The count belongs to the block and not to a pointee, so copies of a null handle are counted
    // too.
    EXPECT_EQ(a.UseCount(), 2);
    EXPECT_EQ(b.UseCount(), 2);
    EXPECT_EQ(Tracked::destroyed, 0);
}

// The last handle of a chain is assigned its own node's successor: the old
// node (which owns the source handle) must go only after the share.
TEST_F(PtrTest, AssignSuccessorOnLastHandleOfChain) {
    Ptr<Node> a(new Node(1));
    a->next = Ptr<Node>(new Node(2));
    a = a->next;
    ASSERT_NE(a.Get(), nullptr);
    EXPECT_EQ(a->tag.id, 2);
    // Sharing node 2 raised its count to 2; destroying node 1, and its `next` with it, brought it
    // back to 1.
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(a->next.Get(), nullptr);
    EXPECT_EQ(Tracked::order, std::vector<int>{1});
    // The source is now a null handle inside the node that this assignment destroys.
    a = a->next;
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(Tracked::destroyed, 2);
}

TEST_F(PtrTest, PointeeDestroyedExactlyOnceAcrossCopiesAndAssignments) {
    {
        Ptr<Tracked> a(new Tracked(7));
        Ptr<Tracked> b(a);
        Ptr<Tracked> c;
        c = b;
        EXPECT_EQ(a.UseCount(), 3);

        a = a;  // self-assignment
        EXPECT_EQ(a.UseCount(), 3);
        EXPECT_EQ(a->id, 7);

        b = c;  // from a handle sharing the same block
        EXPECT_EQ(a.UseCount(), 3);

        b = Ptr<Tracked>();  // earlier releases only decrement
        c.Reset();
        // Of the three handles, b moved to a null block and c was reset, which leaves a.
        EXPECT_EQ(a.UseCount(), 1);
        EXPECT_EQ(Tracked::destroyed, 0);
    }
    EXPECT_EQ(Tracked::destroyed, 1);
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(PtrTest, ResetReleasesBeforeHoldingTheNewPointee) {
    Ptr<Tracked> a(new Tracked(1));
    Ptr<Tracked> shared(a);
    a.Reset(new Tracked(2));
    EXPECT_EQ(Tracked::destroyed, 0);  // still held by `shared`
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(shared.UseCount(), 1);
    EXPECT_EQ(shared->id, 1);
    // Here a is the sole holder of object 2, so that one is deleted at once, while object 1 lives
    // on in `shared`.
    a.Reset(new Tracked(3));
    EXPECT_EQ(Tracked::order, std::vector<int>{2});
    EXPECT_EQ(a->id, 3);
}

TEST_F(PtrTest, BaseHandleSharesTheDerivedHandlesBlock) {
    {
        Ptr<TrackedDerived> d(new TrackedDerived(5));
        Ptr<Tracked> b(d);
        EXPECT_EQ(d.UseCount(), 2);
        EXPECT_EQ(b.Get(), d.Get());
        Ptr<TrackedDerived> back = b.DynamicCast<TrackedDerived>();
        EXPECT_EQ(back.UseCount(), 3);
        // A failed cast gives a null handle with a block of its own, so its count is 1 and the
        // shared block does not gain a holder.
        Ptr<Node> none = b.DynamicCast<Node>();
        EXPECT_EQ(none.Get(), nullptr);
        EXPECT_EQ(none.UseCount(), 1);
    }
    EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(PtrTest, ConstPointee) {
    {
        // The handle takes a pointer to a non-const object; C++ allows deleting through a pointer
        // to const.
        Ptr<const Tracked> c(new Tracked(4));
        Ptr<const Tracked> d(c);
        EXPECT_EQ(d->id, 4);
    }
    EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(PtrTest, ZeroLengthArrayHasElementsPointer) {
    PtrArray<char> a(0);
    // `new T[0]` yields a non-null pointer, so a caller must test Size and not Get before touching
    // an element.
    EXPECT_NE(a.Get(), nullptr);
    EXPECT_EQ(a.Size(), 0);
    PtrArray<Tracked> t(0);
    EXPECT_NE(t.Get(), nullptr);
    EXPECT_EQ(t.Size(), 0);
}

TEST_F(PtrTest, ArrayElementsDestroyedOnceAcrossCopiesAndAssignments) {
    {
        PtrArray<Tracked> a(3);
        EXPECT_EQ(Tracked::live, 3);
        PtrArray<Tracked> b(a);
        PtrArray<Tracked> c(1);
        c = b;  // c's own array goes, a's is shared
        EXPECT_EQ(Tracked::destroyed, 1);
        c = c;
        b = c;
        EXPECT_EQ(a.UseCount(), 3);
        EXPECT_EQ(b.Get(), a.Get());
        EXPECT_EQ(c.Size(), 3);
    }
    // One element from c's first array and three from the shared one.
    EXPECT_EQ(Tracked::destroyed, 4);
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(PtrTest, ArrayResetOnLastHandleDeletesOldArrayFirst) {
    PtrArray<Tracked> a(2);
    for (int i = 0; i < 2; ++i)
        a[i].id = 10 + i;
    // Ownership passes to the handle in Reset, so the array has to come from `new[]` and is not
    // deleted here.
    Tracked *fresh = new Tracked[3];
    for (int i = 0; i < 3; ++i)
        fresh[i].id = 20 + i;
    a.Reset(fresh, 3);
    EXPECT_EQ(Tracked::destroyed, 2);
    EXPECT_EQ((std::vector<int>(Tracked::order.begin(), Tracked::order.end())),
              (std::vector<int>{11, 10}));  // delete[] runs back to front
    EXPECT_EQ(a.Get(), fresh);
    EXPECT_EQ(a.Size(), 3);
    EXPECT_EQ(a.UseCount(), 1);
    // Two old and three new elements were built and two destroyed.
    EXPECT_EQ(Tracked::live, 3);
}

TEST_F(PtrTest, ArrayResetOnSharedHandleLeavesOtherHandleTheOldArray) {
    PtrArray<Tracked> a(2);
    PtrArray<Tracked> keep(a);
    Tracked *old = a.Get();
    a.Reset(new Tracked[1], 1);
    EXPECT_EQ(Tracked::destroyed, 0);
    EXPECT_EQ(keep.Get(), old);
    EXPECT_EQ(keep.Size(), 2);
    EXPECT_EQ(keep.UseCount(), 1);
    EXPECT_EQ(a.Size(), 1);
}

}  // namespace
