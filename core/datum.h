// Script values: an envelope (Datum) holding a shared, immutable letter.
//
// A Datum passed by value is an envelope around a letter, a heap object of a
// value class; copying an envelope shares the letter. The letter carries its
// own count of the envelopes that share it (one allocation per value, where a
// Ptr would add a count block to every envelope and every value object). Every
// value class derives from DatumDefault, which gives each operation a default
// (mostly an error), so a value class overrides only what it supports. A
// value is made by building a value object and copying it into a Datum (the
// copy clones it onto the heap), or directly with MakeDatum<T>(...).
//
// The undefined value is an envelope without a letter: what a default-built
// Datum or a copy of one holds, and what a name look-up that found nothing
// answers. It is distinct from the null value, a DatumNull letter. Only the
// three text operations accept it (they give its fixed text); every other
// operation on it raises xmsg.
//
// A binary operation whose other value is of the wrong class raises
// std::bad_cast (from dynamic_cast<T&> on the other value's letter), not an
// xmsg; an operation the value class lacks raises DatumUnsupported, an
// xmsg. Numbers become text through NumberFormat (core/number_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "core/buf.h"
#include "core/ptr.h"
#include "platform/xmsg.h"

class ExprFnArgList;

namespace datum_blocks {

// The freed letter blocks of one size and one thread, linked through their
// first word (core/datum.cpp manages them). Trivial, so it stays usable until
// the thread's very end. The number letters' list is reached inline: a script
// makes and drops a number on nearly every step. Sanitizer builds keep no
// blocks, so every use after a free shows.
struct FreeBlocks {
    enum class State : uint8_t { kUnregistered, kOpen, kClosed };
    void *head;
    // How many more blocks may be kept: none before the list is open (the
    // first block given opens it) and none once the thread's end drained it.
    uint32_t room;
    State state;
};
constexpr uint32_t kMaxFreeBlocks = 256;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepFreeBlocks = false;
#else
constexpr bool kKeepFreeBlocks = true;
#endif
extern constinit thread_local FreeBlocks tNumbers;

}  // namespace datum_blocks

class Datum {
public:
    // The undefined value.
    Datum() = default;
    // Shares the source's letter; a value object is cloned into a new
    // letter; a copy of the undefined value is undefined.
    // Sharing is inline: values are copied on every step of a script.
    Datum(const Datum &source) : letter_(source.letter_ ? Share(source.letter_) : LetterFor(source)) {}
    Datum &operator=(const Datum &source) {
        // The new letter is taken before the old one goes: the old letter
        // may own the source (a value held inside an object it holds).
        Datum *fresh = source.letter_ ? Share(source.letter_) : LetterFor(source);
        Release(letter_);
        letter_ = fresh;
        return *this;
    }
    // Takes the source's letter without counting it up and down; the
    // source is left the undefined value (an empty envelope), so a value
    // read from it by mistake is refused rather than silently shared. A
    // value object or the undefined value is copied as above.
    Datum(Datum &&source) : letter_(source.letter_ ? source.letter_ : LetterFor(source)) { source.letter_ = nullptr; }
    Datum &operator=(Datum &&source) {
        if (!source.letter_)
            return *this = static_cast<const Datum &>(source);
        // Taken before the old letter goes, for the same reason as above.
        Datum *fresh = source.letter_;
        source.letter_ = nullptr;
        Release(letter_);
        letter_ = fresh;
        return *this;
    }
    virtual ~Datum() { Release(letter_); }

    // Arithmetic and comparisons; Bool results hold a DatumBool.
    virtual Datum Negate() const;
    virtual Datum Plus(const Datum &other) const;
    virtual Datum Minus(const Datum &other) const;
    virtual Datum Times(const Datum &other) const;
    virtual Datum Divides(const Datum &other) const;
    virtual Datum Modulus(const Datum &other) const;
    virtual Datum Pow(const Datum &other) const;
    virtual Datum Less(const Datum &other) const;
    // The four derived comparisons are the envelope's own: value classes
    // cannot redefine them, so they always agree with Less and Equal.
    // LessEqual and Greater ask the other value; GreaterEqual and NotEqual
    // ask this one.
    Datum LessEqual(const Datum &other) const;
    Datum Greater(const Datum &other) const;
    Datum GreaterEqual(const Datum &other) const;
    virtual Datum Equal(const Datum &other) const;
    Datum NotEqual(const Datum &other) const;
    virtual Datum LogicalAnd(const Datum &other) const;
    virtual Datum LogicalOr(const Datum &other) const;
    virtual Datum LogicalNot() const;
    // A script method by name (found ignoring case).
    virtual Datum CallMethod(const std::string &name, ExprFnArgList &args) const;
    // The value's own bytes; and the bytes it posts and hashes as.
    virtual Ptr<Buf> RawBuf() const;
    virtual Ptr<Buf> AsBuf() const;
    // Display text; text under a format (null allowed); text for bytes.
    virtual std::string Text() const;
    virtual std::string FormatText(const char *format) const;
    virtual std::string BufText() const;
    // The class's fixed name; the undefined value gives its own text.
    virtual const char *TypeName() const;
    // A new heap object equal to this one (an envelope gives an empty one).
    virtual Datum *Clone() const;

    // The letter, or this object itself when it holds none (a value object,
    // or the undefined value).
    const Datum &Letter() const noexcept { return letter_ ? *letter_ : *this; }
    // The letter's exact class (identity, not derivation). The addresses are
    // compared first: type_info equality may compare the names otherwise.
    bool IsA(const std::type_info &type) const noexcept {
        const std::type_info &own = typeid(Letter());
        return &own == &type || own == type;
    }
    template <class T>
    bool IsA() const noexcept {
        return IsA(typeid(T));
    }
    bool IsUndefined() const noexcept { return IsA(typeid(Datum)); }

    // The exact class of the letter where it is one of the four basic ones,
    // recorded when the letter is made: a script asks this on nearly every
    // step, and a byte answers it without the letter's type_info. kUnknown
    // for letters of every other class, for value objects (which are no
    // letters) and for the undefined value; IsA gives the full answer.
    enum class Kind : uint8_t { kUnknown, kNumber, kText, kBool, kNull };
    Kind LetterKind() const noexcept { return Letter().kind_; }

    // Exchanges the letters of two envelopes (neither may be a value
    // object): a value handed on without counting it up and down again.
    void ExchangeLetters(Datum &other) noexcept {
        Datum *mine = letter_;
        letter_ = other.letter_;
        other.letter_ = mine;
    }

    // Holds the number value: the letter is updated in place when it is a
    // number that no other envelope shares (nobody can see the change),
    // otherwise this envelope takes a new letter.
    void SetNumber(double value);
    // The text of a string letter that no other envelope shares, which the
    // envelope's owner may extend in place (nobody can see the change);
    // null for any other value.
    std::string *LoneText() noexcept;
    // The same for a number letter: its number, which the owner may change.
    double *LoneNumber() noexcept;

    // The 4-character text of the undefined value.
    static const char *UndefinedText() noexcept;

protected:
    // Value objects are built through this: they never hold a letter.
    struct ValueTag {};
    explicit Datum(ValueTag) {}

private:
    template <class T, class... Args>
    friend Datum MakeDatum(Args &&...args);
    friend Datum MakeBool(bool b);
    friend Datum MakeNull();
    friend Datum MakeNumber(double x);
    struct LetterTag {};
    Datum(LetterTag, Datum *letter, Kind kind) noexcept : letter_(letter) {
        letter->shares_ = 1;
        letter->kind_ = kind;
    }
    // Around a permanent letter (below).
    struct PermanentTag {};
    Datum(PermanentTag, Datum *letter) noexcept : letter_(letter) {}

    // The count of a permanent letter: true, false and null are made once
    // for the whole process and never freed, so a script's comparisons and
    // flags take no heap block of their own. Such a letter's count is never written, which also lets every
    // thread share it.
    static constexpr int32_t kPermanent = -1;
    static Datum *MakePermanent(Datum *letter) noexcept {
        letter->shares_ = kPermanent;
        letter->kind_ = KindOf(*letter);
        return letter;
    }
    static Datum *PermanentBool(bool value);
    static Datum *PermanentNull();

    static Datum *Share(Datum *letter) noexcept {
        if (letter->shares_ != kPermanent)
            ++letter->shares_;
        return letter;
    }
    // The letter a copy of a source without one holds: a clone of a value
    // object, counted once; null for the undefined value.
    static Datum *LetterFor(const Datum &source);
    // The kind of an object of class T, and of any object by its type_info.
    template <class T>
    static constexpr Kind KindFor() noexcept;
    static Kind KindOf(const Datum &object) noexcept;
    // Drops one share of a letter; the last frees it. A number letter goes
    // straight back to the thread's free blocks: it holds nothing a
    // destructor would have to let go.
    [[gnu::always_inline]] static void Release(Datum *letter) noexcept;
    [[gnu::always_inline]] static void Free(Datum *letter) noexcept;
    // Free for any other letter, or when the number's block is not kept.
    [[gnu::noinline]] static void Delete(Datum *letter) noexcept;
    // MakeNumber without a free block at hand.
    [[gnu::noinline]] static Datum NewNumber(double x);
    const Datum &LetterOrThrow() const;

    // An envelope's letter; null in the undefined value and in letters and
    // value objects themselves.
    Datum *letter_ = nullptr;
    // In a letter: how many envelopes share it. Plain, not atomic: a value
    // and all its envelopes stay on one thread. Zero in a value object that
    // is no letter (one on the stack).
    int32_t shares_ = 0;
    // In a letter: its class (above). It fills what would be padding.
    Kind kind_ = Kind::kUnknown;
};

// An envelope around a new letter of class T, without the detour through a
// value object on the stack.
template <class T, class... Args>
Datum MakeDatum(Args &&...args) {
    static_assert(std::is_base_of_v<Datum, T>, "a letter is a Datum value class");
    return Datum(Datum::LetterTag{}, new T(static_cast<Args &&>(args)...), Datum::KindFor<T>());
}

// The base of every value class: a default for each operation. The raising
// defaults throw xmsg with a fixed message of their own; CallMethod names
// the type and the method.
// Raised by a value class for an operation it does not have (adding to a
// boolean, negating a text): the operator that asked can then name itself
// and the types of its operands.
class DatumUnsupported : public xmsg {
public:
    using xmsg::xmsg;
};

class DatumDefault : public Datum {
public:
    Datum Negate() const override;
    Datum Plus(const Datum &other) const override;
    Datum Minus(const Datum &other) const override;
    Datum Times(const Datum &other) const override;
    Datum Divides(const Datum &other) const override;
    Datum Modulus(const Datum &other) const override;
    Datum Pow(const Datum &other) const override;
    Datum Less(const Datum &other) const override;
    Datum Equal(const Datum &other) const override;
    Datum LogicalAnd(const Datum &other) const override;
    Datum LogicalOr(const Datum &other) const override;
    Datum LogicalNot() const override;
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    Ptr<Buf> RawBuf() const override;
    Ptr<Buf> AsBuf() const override;  // a BufString over BufText
    std::string Text() const override;  // the type name
    std::string FormatText(const char *format) const override;  // Text
    std::string BufText() const override;
    const char *TypeName() const override = 0;
    Datum *Clone() const override = 0;

protected:
    DatumDefault() : Datum(ValueTag{}) {}
    // A copied value object is again a value object, never an envelope.
    DatumDefault(const DatumDefault &) : Datum(ValueTag{}) {}
    DatumDefault &operator=(const DatumDefault &) = delete;
};

class DatumNull : public DatumDefault {
public:
    DatumNull() = default;
    // True exactly when other is the null value (the undefined value is not).
    Datum Equal(const Datum &other) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumNull(); }
    static const char *StaticTypeName() noexcept;
};

class DatumBool : public DatumDefault {
public:
    explicit DatumBool(bool value) : value_(value) {}
    bool Value() const noexcept { return value_; }

    Datum Less(const Datum &other) const override;  // false < true
    Datum Equal(const Datum &other) const override;
    // Short-circuit: the other value is only examined (and must be a
    // DatumBool) when this one does not decide.
    Datum LogicalAnd(const Datum &other) const override;
    Datum LogicalOr(const Datum &other) const override;
    Datum LogicalNot() const override;
    std::string Text() const override;
    // The format's part before its first comma for true, after it for false.
    std::string FormatText(const char *format) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumBool(value_); }
    static const char *StaticTypeName() noexcept;
    static const char *TrueText() noexcept;
    static const char *FalseText() noexcept;

private:
    bool value_;
};

class DatumString : public DatumDefault {
public:
    explicit DatumString(std::string text) : text_(std::move(text)) {}
    // The text of head and tail joined, built in place at its full size.
    DatumString(std::string_view head, std::string_view tail) {
        text_.reserve(head.size() + tail.size());
        text_.append(head).append(tail);
    }
    const std::string &Value() const noexcept { return text_; }

    // Below, equal to or above 0, ignoring ASCII case (StringILess order).
    int Compare(const Datum &other) const;

    Datum Plus(const Datum &other) const override;  // concatenation
    Datum Less(const Datum &other) const override;
    Datum Equal(const Datum &other) const override;
    Ptr<Buf> RawBuf() const override;
    Ptr<Buf> AsBuf() const override;
    std::string Text() const override { return text_; }
    std::string FormatText(const char *) const override { return text_; }
    std::string BufText() const override { return text_; }
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumString(text_); }
    static const char *StaticTypeName() noexcept;

    // Texts are made and dropped on nearly every step too: freed blocks of
    // this size are kept for reuse like those of numbers.
    static void *operator new(std::size_t size);
    static void operator delete(void *block, std::size_t size) noexcept;

private:
    friend class Datum;  // LoneText extends a letter nobody else shares
    std::string text_;
};

// The number class; double is the only instance the system uses.
template <class T>
class DatumFloat : public DatumDefault {
public:
    explicit DatumFloat(const T &value) : value_(value) {}
    T Value() const noexcept { return value_; }

    Datum Negate() const override;
    Datum Plus(const Datum &other) const override;
    Datum Minus(const Datum &other) const override;
    Datum Times(const Datum &other) const override;
    // IEEE division: a zero divisor gives an infinity or NaN.
    Datum Divides(const Datum &other) const override;
    // Floating remainder with the sign of this value; a zero divisor raises.
    Datum Modulus(const Datum &other) const override;
    Datum Pow(const Datum &other) const override;
    Datum Less(const Datum &other) const override;
    Datum Equal(const Datum &other) const override;
    std::string Text() const override;  // the default number format
    std::string FormatText(const char *format) const override;
    // The shortest plain-digit text that reads back to the same number.
    std::string BufText() const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumFloat(value_); }
    static const char *StaticTypeName() noexcept;

    // A script makes and drops a number on nearly every step: freed blocks
    // of this size are kept for reuse by the thread that freed them.
    static void *operator new(std::size_t size);
    static void operator delete(void *block, std::size_t size) noexcept;

private:
    friend class Datum;  // SetNumber updates a letter nobody else shares
    T value_;
};

template <>
const char *DatumFloat<double>::StaticTypeName() noexcept;
using DatumNumber = DatumFloat<double>;
extern template class DatumFloat<double>;

// Checked conversions of a value's letter: std::bad_cast for another class.
const DatumString &AsDatumString(const Datum &value);
const DatumFloat<double> &AsDatumFloat(const Datum &value);
const DatumBool &AsDatumBoolRef(const Datum &value);

// Shorthands for making values. True, false and null share permanent
// letters; every number is a letter of its own (SetNumber may update it).
inline Datum MakeBool(bool b) { return Datum(Datum::PermanentTag{}, Datum::PermanentBool(b)); }
// A number letter from the thread's free blocks when one is there.
[[gnu::always_inline]] inline Datum MakeNumber(double x) {
    datum_blocks::FreeBlocks &blocks = datum_blocks::tNumbers;
    if (void *block = blocks.head) {
        blocks.head = *static_cast<void **>(block);
        ++blocks.room;
        return Datum(Datum::LetterTag{}, ::new (block) DatumNumber(x), Datum::Kind::kNumber);
    }
    return Datum::NewNumber(x);
}
inline Datum MakeString(std::string s) { return MakeDatum<DatumString>(std::move(s)); }
inline Datum MakeNull() { return Datum(Datum::PermanentTag{}, Datum::PermanentNull()); }

template <class T>
constexpr Datum::Kind Datum::KindFor() noexcept {
    if constexpr (std::is_same_v<T, DatumNumber>)
        return Kind::kNumber;
    else if constexpr (std::is_same_v<T, DatumString>)
        return Kind::kText;
    else if constexpr (std::is_same_v<T, DatumBool>)
        return Kind::kBool;
    else if constexpr (std::is_same_v<T, DatumNull>)
        return Kind::kNull;
    else
        return Kind::kUnknown;
}

// By the type_info's address: where that differs for the same class (a
// copy in another shared object), the kind stays unknown, which only
// costs the quick checks.
inline Datum::Kind Datum::KindOf(const Datum &object) noexcept {
    const std::type_info &type = typeid(object);
    if (&type == &typeid(DatumNumber))
        return Kind::kNumber;
    if (&type == &typeid(DatumString))
        return Kind::kText;
    if (&type == &typeid(DatumBool))
        return Kind::kBool;
    if (&type == &typeid(DatumNull))
        return Kind::kNull;
    return Kind::kUnknown;
}

inline void Datum::Release(Datum *letter) noexcept {
    if (letter && letter->shares_ != kPermanent && --letter->shares_ == 0)
        Free(letter);
}

inline void Datum::Free(Datum *letter) noexcept {
    datum_blocks::FreeBlocks &blocks = datum_blocks::tNumbers;
    // The exact class: a derived one may be of another size.
    if (datum_blocks::kKeepFreeBlocks && blocks.room > 0 && letter->kind_ == Kind::kNumber) {
        *reinterpret_cast<void **>(letter) = blocks.head;
        blocks.head = letter;
        --blocks.room;
        return;
    }
    Delete(letter);
}

// Inline: a loop counter is set on every round.
[[gnu::always_inline]] inline void Datum::SetNumber(double value) {
    if (double *number = LoneNumber()) {
        *number = value;
        return;
    }
    *this = MakeNumber(value);
}

inline double *Datum::LoneNumber() noexcept {
    if (letter_ && letter_->shares_ == 1 && letter_->kind_ == Kind::kNumber)
        return &static_cast<DatumNumber *>(letter_)->value_;
    return nullptr;
}

inline std::string *Datum::LoneText() noexcept {
    if (letter_ && letter_->shares_ == 1 && letter_->kind_ == Kind::kText)
        return &static_cast<DatumString *>(letter_)->text_;
    return nullptr;
}
