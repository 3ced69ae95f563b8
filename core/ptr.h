// Counted handles: Ptr<T> shares one heap object, PtrArray<T> one heap array.
//
// Every handle, also one made from null, holds a share of a count block, so
// the count block is never missing (an empty script value relies on that).
// Counts are plain integers: a shared object and all its handles stay on one
// thread. Handles have no move operations on purpose: a moved-from handle
// would hold no block.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/xmsg.h"

class PtrBase {
public:
    struct Ref {
        int32_t count;
    };

    int32_t UseCount() const noexcept { return ref_->count; }
    // Where the count lives, for a reader that watches it through a handle
    // it keeps (the address stays while that handle holds the pointee).
    const int32_t *UseCountAddress() const noexcept { return &ref_->count; }
    void *GetRaw() const noexcept { return pointee_; }

protected:
    using Deleter = void (*)(void *);

    PtrBase() noexcept = default;

    // Takes ownership of p with a fresh count block of 1. When the block
    // cannot be allocated p is deleted and the failure passes on.
    void Attach(void *p, Deleter del) {
        Ref *r;
        try {
            r = new Ref{1};
        } catch (...) {  // std::bad_alloc (the guarded allocator's too)
            del(p);
            throw xalloc("out of memory for a counted handle", sizeof(Ref));
        }
        ref_ = r;
        pointee_ = p;
    }
    void Share(const PtrBase &other) noexcept {
        ref_ = other.ref_;
        ++ref_->count;
        pointee_ = other.pointee_;
    }
    // Frees the count block before the pointee, as the last handle goes.
    // g++ 12 warns of a use after free when two handles of one block die in
    // one function: it cannot see that only the last of them deletes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    void Release(Deleter del) noexcept {
        Ref *r = ref_;
        void *p = pointee_;
        if (--r->count == 0) {
            delete r;
            del(p);
        }
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // Share first, then release: the old pointee may own the source handle
    // (node = node->next on the last handle of a chain).
    void AssignFrom(const PtrBase &other, Deleter del) noexcept {
        Ref *oldRef = ref_;
        void *oldPointee = pointee_;
        Share(other);
        if (--oldRef->count == 0) {
            delete oldRef;
            del(oldPointee);
        }
    }
    bool SameBlock(const PtrBase &other) const noexcept { return ref_ == other.ref_; }

    Ref *ref_ = nullptr;
    void *pointee_ = nullptr;

    template <class U>
    friend class Ptr;
};

template <class T>
class Ptr : public PtrBase {
public:
    Ptr() { Attach(nullptr, &Delete); }
    explicit Ptr(T *p) { Attach(const_cast<std::remove_cv_t<T> *>(p), &Delete); }
    Ptr(std::nullptr_t) { Attach(nullptr, &Delete); }
    Ptr(const Ptr &other) noexcept { Share(other); }

    // A handle to a derived object shares the same block; the object is then
    // deleted through T, which therefore needs a virtual destructor.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U *, T *> && !std::is_same_v<U, T>>>
    Ptr(const Ptr<U> &other) noexcept {
        static_assert(std::has_virtual_destructor_v<T>,
                      "sharing a derived object through Ptr<Base> needs a virtual destructor");
        ref_ = other.ref_;
        ++ref_->count;
        pointee_ = static_cast<T *>(static_cast<U *>(other.pointee_));
    }

    ~Ptr() { Release(&Delete); }

    Ptr &operator=(const Ptr &other) noexcept {
        AssignFrom(other, &Delete);
        return *this;
    }

    // Releases the held pointee, then holds p with a fresh count block. The
    // block is allocated first: when that fails p is deleted and this handle
    // keeps what it had, instead of being left without a block.
    void Reset(T *p = nullptr) {
        PtrBase fresh;
        fresh.Attach(const_cast<std::remove_cv_t<T> *>(p), &Delete);
        Release(&Delete);
        ref_ = fresh.ref_;
        pointee_ = fresh.pointee_;
    }

    T *Get() const noexcept { return static_cast<T *>(pointee_); }
    T *operator->() const noexcept { return Get(); }
    T &operator*() const noexcept { return *Get(); }
    explicit operator bool() const noexcept { return pointee_ != nullptr; }

    // A handle of another static type onto the same block (dynamic_cast);
    // null pointee, but still its own block, when the object is no U.
    template <class U>
    Ptr<U> DynamicCast() const {
        U *u = dynamic_cast<U *>(Get());
        if (!u)
            return Ptr<U>();
        Ptr<U> out;
        out.Release(&Ptr<U>::Delete);
        out.ref_ = ref_;
        ++ref_->count;
        out.pointee_ = u;
        return out;
    }

private:
    static void Delete(void *p) { delete static_cast<T *>(p); }
    template <class U>
    friend class Ptr;
};

class PtrArrayBase {
public:
    struct Ref {
        int32_t count;
        void *elements;
        int32_t size;
    };

    int32_t UseCount() const noexcept { return ref_->count; }

protected:
    using Deleter = void (*)(void *);

    PtrArrayBase() noexcept = default;

    void Attach(void *e, int32_t n, Deleter del) {
        Ref *r;
        try {
            r = new Ref{1, e, n};
        } catch (...) {  // std::bad_alloc (the guarded allocator's too)
            del(e);
            throw xalloc("out of memory for a counted array", sizeof(Ref));
        }
        ref_ = r;
    }
    void Share(const PtrArrayBase &other) noexcept {
        ref_ = other.ref_;
        ++ref_->count;
    }
    void Release(Deleter del) noexcept {
        if (--ref_->count == 0) {
            void *e = ref_->elements;
            delete ref_;
            del(e);
        }
    }
    void AssignFrom(const PtrArrayBase &other, Deleter del) noexcept {
        Ref *old = ref_;
        Share(other);
        if (--old->count == 0) {
            void *e = old->elements;
            delete old;
            del(e);
        }
    }
    // Releases the held array (deleting it when this was the last handle)
    // before the new one is attached. The new block is allocated first, so a
    // failed allocation deletes e and leaves this handle as it was.
    void ResetTo(void *e, int32_t n, Deleter del) {
        PtrArrayBase fresh;
        fresh.Attach(e, n, del);
        Release(del);
        ref_ = fresh.ref_;
    }

    Ref *ref_ = nullptr;
};

template <class T>
class PtrArray : public PtrArrayBase {
public:
    // n elements made with new[]; plain types are left uninitialised.
    explicit PtrArray(size_t n = 0) {
        if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            VTHROW(xalloc("array too large for a counted array", n));
        // The array is made in a statement of its own: g++ 12 destroys the
        // elements of a new[] written inside a call a second time when the
        // call throws after taking them over (here: no count block).
        T *elements = new T[n];
        Attach(elements, static_cast<int32_t>(n), &Delete);
    }
    // Takes over an existing array made with new T[n].
    PtrArray(T *elements, int32_t n) { Attach(elements, n, &Delete); }
    PtrArray(const PtrArray &other) noexcept { Share(other); }
    ~PtrArray() { Release(&Delete); }

    PtrArray &operator=(const PtrArray &other) noexcept {
        AssignFrom(other, &Delete);
        return *this;
    }

    void Reset(T *elements, int32_t n) { ResetTo(elements, n, &Delete); }

    T *Get() const noexcept { return static_cast<T *>(ref_->elements); }
    int32_t Size() const noexcept { return ref_->size; }
    T &operator[](size_t i) const noexcept { return Get()[i]; }

private:
    static void Delete(void *e) { delete[] static_cast<T *>(e); }
};
