// The envelope, the defaults and the four basic value classes.
#include "core/datum.h"

#include <cmath>

#include "core/datum_method.h"
#include "core/expr_fn_arg_list.h"
#include "core/number_format.h"
#include "core/str_printf.h"
#include "core/str_util.h"
#include "core/string_less.h"
#include "platform/xmsg.h"

// ---------------------------------------------------------------- texts

namespace {

// Doubles as the undefined value's type name, so error texts that name operand types show it as
// well.
constexpr const char *kUndefinedText = "void";
constexpr const char *kUndefinedUsed = "the undefined value cannot be used in an operation";
constexpr const char *kUnknownMethodPrefix = "unknown method: ";
constexpr const char *kModulusByZero = "modulus by zero";
// Takes the expected count, the plural suffix and the given count, in that order; CheckArgCount
// passes them to match.
constexpr const char *kArgCountFormat = "%zu argument%s expected, %zu given";
constexpr const char *kPluralSuffix = "s";

// Marked noreturn because value-returning functions, such as the defaults of DatumDefault, end in
// this call and have no return statement of their own.
[[noreturn]] void Refuse(const char *message) { VTHROW(xmsg(message)); }
// Throws the derived class, so a caller can tell an operation the class lacks from other xmsg
// errors by catching DatumUnsupported first.
[[noreturn]] void Unsupported(const char *message) { VTHROW(DatumUnsupported(message)); }

}  // namespace

const char *Datum::UndefinedText() noexcept { return kUndefinedText; }
const char *DatumNull::StaticTypeName() noexcept { return "null"; }
const char *DatumBool::StaticTypeName() noexcept { return "bool"; }
const char *DatumBool::TrueText() noexcept { return "true"; }
const char *DatumBool::FalseText() noexcept { return "false"; }
const char *DatumString::StaticTypeName() noexcept { return "string"; }
// The specialisation is declared in the header and must stay ahead of the explicit instantiation
// further down; it is a plain function, defined once here.
template <>
const char *DatumFloat<double>::StaticTypeName() noexcept {
    return "number";
}

// ------------------------------------------------------------- envelope

Datum *Datum::LetterFor(const Datum &source) {
    // Callers come here only when the source holds no letter, so two cases remain. An object that
    // is exactly a Datum is the undefined value and gives null; any other dynamic type is a value
    // object and gets cloned.
    if (typeid(source) == typeid(Datum))
        return nullptr;
    Datum *letter = source.Clone();
    // A clone starts with a count of zero, as value objects do. The envelope about to hold it is
    // its first share, so its Release brings the count back to zero and frees it.
    letter->shares_ = 1;
    // The kind must be recorded here, since Clone does not set it. Without it LoneNumber and
    // LoneText would refuse the letter, and a number's block would miss the quick path in Free.
    letter->kind_ = KindOf(*letter);
    return letter;
}

// g++ 12 pairs the number class's own operator new with the global operator
// delete here, where the virtual destructor in fact calls the class's own;
// both end in the global heap functions anyway.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void Datum::Delete(Datum *letter) noexcept { delete letter; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Reached when MakeNumber finds the thread's list empty. The new expression inside MakeDatum goes
// through the number class's own operator new, so the heap is asked by way of NumberBlocks::Take.
Datum Datum::NewNumber(double x) { return MakeDatum<DatumNumber>(x); }

// Made on first use, never freed (the handles may outlive every static).
Datum *Datum::PermanentBool(bool value) {
    // Initialisation of a local static is thread-safe, so threads that race here still get one
    // object. MakePermanent marks the count before the pointer is published, and after that no
    // envelope writes to it.
    static Datum *const kTrue = MakePermanent(new DatumBool(true));
    static Datum *const kFalse = MakePermanent(new DatumBool(false));
    return value ? kTrue : kFalse;
}

Datum *Datum::PermanentNull() {
    static Datum *const kNull = MakePermanent(new DatumNull());
    return kNull;
}

// An envelope without a letter is the undefined value: refused, never
// dereferenced.
const Datum &Datum::LetterOrThrow() const {
    // The forwarding operations below rely on this check. A letter derived from DatumDefault
    // overrides each of them, so the call on the returned letter lands in the value class and does
    // not come back to the envelope.
    if (!letter_)
        Refuse(kUndefinedUsed);
    return *letter_;
}

Datum Datum::Negate() const { return LetterOrThrow().Negate(); }
Datum Datum::Plus(const Datum &other) const { return LetterOrThrow().Plus(other); }
Datum Datum::Minus(const Datum &other) const { return LetterOrThrow().Minus(other); }
Datum Datum::Times(const Datum &other) const { return LetterOrThrow().Times(other); }
Datum Datum::Divides(const Datum &other) const { return LetterOrThrow().Divides(other); }
Datum Datum::Modulus(const Datum &other) const { return LetterOrThrow().Modulus(other); }
Datum Datum::Pow(const Datum &other) const { return LetterOrThrow().Pow(other); }
Datum Datum::Less(const Datum &other) const { return LetterOrThrow().Less(other); }
Datum Datum::Equal(const Datum &other) const { return LetterOrThrow().Equal(other); }
Datum Datum::LogicalAnd(const Datum &other) const { return LetterOrThrow().LogicalAnd(other); }
Datum Datum::LogicalOr(const Datum &other) const { return LetterOrThrow().LogicalOr(other); }
Datum Datum::LogicalNot() const { return LetterOrThrow().LogicalNot(); }
Datum Datum::CallMethod(const std::string &name, ExprFnArgList &args) const {
    return LetterOrThrow().CallMethod(name, args);
}
Ptr<Buf> Datum::RawBuf() const { return LetterOrThrow().RawBuf(); }
Ptr<Buf> Datum::AsBuf() const { return LetterOrThrow().AsBuf(); }

// No LetterOrThrow here: text can be asked of an undefined value, for instance while an error
// message is being built, and must not raise a second error.
std::string Datum::Text() const { return letter_ ? letter_->Text() : std::string(kUndefinedText); }
std::string Datum::FormatText(const char *format) const {
    return letter_ ? letter_->FormatText(format) : Text();
}
std::string Datum::BufText() const { return letter_ ? letter_->BufText() : Text(); }
// Error texts name types; the undefined value names itself rather than
// raising while such a text is built.
const char *Datum::TypeName() const { return letter_ ? letter_->TypeName() : kUndefinedText; }
// Value classes override this. On an envelope the result is empty even when the envelope holds a
// letter, so sharing a value is done by the copy constructor, not by Clone.
Datum *Datum::Clone() const { return new Datum(); }

// Built from Less with the operands swapped: 2 <= 3 asks 3 < 2, gets false and negates it to true.
// Letter() is used because these four are not virtual and may be called on a value object, which
// has no letter and stands for itself.
Datum Datum::LessEqual(const Datum &other) const { return other.Less(Letter()).LogicalNot(); }
Datum Datum::Greater(const Datum &other) const { return other.Less(Letter()); }
Datum Datum::GreaterEqual(const Datum &other) const { return Letter().Less(other).LogicalNot(); }
Datum Datum::NotEqual(const Datum &other) const { return Letter().Equal(other).LogicalNot(); }

// ------------------------------------------------------------- defaults

Datum DatumDefault::Negate() const { Unsupported("this value cannot be negated"); }
Datum DatumDefault::Plus(const Datum &) const { Unsupported("this value cannot be added to"); }
Datum DatumDefault::Minus(const Datum &) const { Unsupported("this value cannot be subtracted from"); }
Datum DatumDefault::Times(const Datum &) const { Unsupported("this value cannot be multiplied"); }
Datum DatumDefault::Divides(const Datum &) const { Unsupported("this value cannot be divided"); }
Datum DatumDefault::Modulus(const Datum &) const { Unsupported("this value has no modulus"); }
Datum DatumDefault::Pow(const Datum &) const { Unsupported("this value cannot be raised to a power"); }
Datum DatumDefault::Less(const Datum &) const { Unsupported("this value has no order"); }
Datum DatumDefault::Equal(const Datum &) const { Unsupported("this value cannot be compared"); }
Datum DatumDefault::LogicalAnd(const Datum &) const { Unsupported("this value has no logical and"); }
Datum DatumDefault::LogicalOr(const Datum &) const { Unsupported("this value has no logical or"); }
Datum DatumDefault::LogicalNot() const { Unsupported("this value has no logical negation"); }
// This and BufText raise a plain xmsg, not DatumUnsupported, so a handler for the latter does not
// see them.
Ptr<Buf> DatumDefault::RawBuf() const { Refuse("this value has no raw bytes"); }
std::string DatumDefault::BufText() const { Refuse("this value cannot be turned into bytes"); }

// Builds a text such as "unknown method: number.foo"; TypeName is virtual, so the type shown is
// that of the actual value class.
Datum DatumDefault::CallMethod(const std::string &name, ExprFnArgList &) const {
    std::string text = kUnknownMethodPrefix;
    text += TypeName();
    text += '.';
    text += name;
    VTHROW(xmsg(std::move(text)));
}

// Goes through the virtual BufText, so a class that overrides BufText gets matching bytes here for
// free, while one that does not, such as DatumBool, raises from there.
Ptr<Buf> DatumDefault::AsBuf() const { return Ptr<Buf>(new BufString(BufText())); }
std::string DatumDefault::Text() const { return TypeName(); }
std::string DatumDefault::FormatText(const char *) const { return Text(); }

// ---------------------------------------------------------- conversions

// The exact class is recognised by its type_info's address before the
// dynamic_cast, which would also accept a derived class, is asked.
template <class T>
static const T &CheckedLetter(const Datum &value) {
    // The reference returned below points into the letter and counts no share, so it is good only
    // while an envelope keeps that letter. An undefined value yields a plain Datum here and fails
    // the dynamic_cast with std::bad_cast.
    const Datum &letter = value.Letter();
    if (&typeid(letter) == &typeid(T))
        return static_cast<const T &>(letter);
    return dynamic_cast<const T &>(letter);
}

const DatumString &AsDatumString(const Datum &value) { return CheckedLetter<DatumString>(value); }
const DatumFloat<double> &AsDatumFloat(const Datum &value) { return CheckedLetter<DatumFloat<double>>(value); }
const DatumBool &AsDatumBoolRef(const Datum &value) { return CheckedLetter<DatumBool>(value); }

// ----------------------------------------------------------------- null

Datum DatumNull::Equal(const Datum &other) const { return MakeBool(other.IsA<DatumNull>()); }

// ----------------------------------------------------------------- bool

Datum DatumBool::Less(const Datum &other) const {
    const bool otherValue = AsDatumBoolRef(other).value_;  // checked whatever this value is
    return MakeBool(!value_ && otherValue);
}
Datum DatumBool::Equal(const Datum &other) const { return MakeBool(value_ == AsDatumBoolRef(other).value_); }
Datum DatumBool::LogicalAnd(const Datum &other) const {
    if (!value_)
        return MakeBool(false);
    return MakeBool(AsDatumBoolRef(other).value_);
}
Datum DatumBool::LogicalOr(const Datum &other) const {
    if (value_)
        return MakeBool(true);
    return MakeBool(AsDatumBoolRef(other).value_);
}
Datum DatumBool::LogicalNot() const { return MakeBool(!value_); }
std::string DatumBool::Text() const { return value_ ? TrueText() : FalseText(); }

std::string DatumBool::FormatText(const char *format) const {
    if (format == nullptr)
        return Text();
    // With the format "yes,no" true gives "yes" and false gives "no".
    return value_ ? TextBefore(format, ',') : TextAfter(format, ',');
}

// --------------------------------------------------------------- string

int DatumString::Compare(const Datum &other) const { return CompareIgnoreCase(text_, AsDatumString(other).text_); }

Datum DatumString::Plus(const Datum &other) const { return MakeString(text_ + AsDatumString(other).text_); }
Datum DatumString::Less(const Datum &other) const { return MakeBool(Compare(other) < 0); }
Datum DatumString::Equal(const Datum &other) const { return MakeBool(Compare(other) == 0); }
Ptr<Buf> DatumString::RawBuf() const { return Ptr<Buf>(new BufString(text_)); }
Ptr<Buf> DatumString::AsBuf() const { return Ptr<Buf>(new BufString(text_)); }

// --------------------------------------------------------------- number

namespace {

using datum_blocks::FreeBlocks;
using datum_blocks::kKeepFreeBlocks;
using datum_blocks::kMaxFreeBlocks;
using State = FreeBlocks::State;

// Empties a list as the thread's objects go, after which blocks are freed
// at once.
struct FreeBlocksDrain {
    // Refers to the list of the thread that constructs the drain; the list itself has no
    // destructor, which is why this object exists.
    FreeBlocks &blocks;
    ~FreeBlocksDrain() {
        // Closed is distinct from unregistered, so a block given back after this point does not
        // reopen the list, which no drain would empty any more.
        blocks.state = State::kClosed;
        while (blocks.head) {
            // The link lives in the block's own first word, so it must be read before the block is
            // freed.
            void *next = *static_cast<void **>(blocks.head);
            ::operator delete(blocks.head);
            blocks.head = next;
        }
        // Datum::Free tests room alone and not the state, so the zero is what turns its quick path
        // off too.
        blocks.room = 0;
    }
};

// The thread's list of one class of letter (Store::Blocks()), for blocks of
// exactly kSize bytes: a derived class of another size goes straight to the
// heap.
template <class Store, std::size_t kSize>
struct LetterBlocks {
    // Constructed in a thread when that thread first touches it, which happens in Give.
    static thread_local FreeBlocksDrain tDrain;

    static void *Take(std::size_t size) {
        FreeBlocks &blocks = Store::Blocks();
        // A block on the list has exactly kSize bytes, so a request of another size must not be
        // served from it.
        if (size == kSize && blocks.head) {
            void *block = blocks.head;
            blocks.head = *static_cast<void **>(block);
            // While the list is open, room plus the number of kept blocks stays at kMaxFreeBlocks.
            // With 256 allowed and 3 kept, room is 253, and taking one makes it 254.
            ++blocks.room;
            return block;
        }
        return ::operator new(size);
    }
    // Runs after the object's destructor, so the first word is free to hold the link. Datum::Free
    // does the same inline for numbers but cannot open the list: room is zero at first, so a
    // thread's first freed number comes here by way of Delete.
    static void Give(void *block, std::size_t size) noexcept {
        FreeBlocks &blocks = Store::Blocks();
        if (kKeepFreeBlocks && size == kSize) {
            if (blocks.state == State::kUnregistered) {
                (void)&tDrain;  // registers the drain for this thread's end
                // Set after the drain is registered, so an open list has something to empty it at
                // the thread's end.
                blocks.state = State::kOpen;
                blocks.room = kMaxFreeBlocks;
            }
            // With 256 blocks kept, room is zero and the block goes to the heap, which bounds the
            // memory a thread holds back.
            if (blocks.room > 0) {
                *static_cast<void **>(block) = blocks.head;
                blocks.head = block;
                --blocks.room;
                return;
            }
        }
        ::operator delete(block);
    }
};
template <class Store, std::size_t kSize>
thread_local FreeBlocksDrain LetterBlocks<Store, kSize>::tDrain{Store::Blocks()};

struct NumberStore {
    // Uses the list declared in the header, because MakeNumber and Datum::Free work on the same
    // one inline; the strings' list is reached through Take and Give alone.
    static FreeBlocks &Blocks() noexcept { return datum_blocks::tNumbers; }
};
struct StringStore {
    static FreeBlocks &Blocks() noexcept {
        // Constant initialisation and a trivial type mean no construction at first use and no
        // destruction at the thread's end, so late frees can still read it.
        static constinit thread_local FreeBlocks tStrings{};
        return tStrings;
    }
};

using NumberBlocks = LetterBlocks<NumberStore, sizeof(DatumNumber)>;
using StringBlocks = LetterBlocks<StringStore, sizeof(DatumString)>;

}  // namespace

constinit thread_local datum_blocks::FreeBlocks datum_blocks::tNumbers{};

template <class T>
void *DatumFloat<T>::operator new(std::size_t size) {
    return NumberBlocks::Take(size);
}

template <class T>
void DatumFloat<T>::operator delete(void *block, std::size_t size) noexcept {
    // The virtual destructor supplies the size of the object's real class, so a larger derived
    // object is recognised in Give and kept off the list.
    NumberBlocks::Give(block, size);
}

void *DatumString::operator new(std::size_t size) { return StringBlocks::Take(size); }
void DatumString::operator delete(void *block, std::size_t size) noexcept { StringBlocks::Give(block, size); }

template <class T>
Datum DatumFloat<T>::Negate() const {
    return MakeNumber(-value_);
}
template <class T>
Datum DatumFloat<T>::Plus(const Datum &other) const {
    return MakeNumber(value_ + AsDatumFloat(other).Value());
}
template <class T>
Datum DatumFloat<T>::Minus(const Datum &other) const {
    return MakeNumber(value_ - AsDatumFloat(other).Value());
}
template <class T>
Datum DatumFloat<T>::Times(const Datum &other) const {
    return MakeNumber(value_ * AsDatumFloat(other).Value());
}
template <class T>
Datum DatumFloat<T>::Divides(const Datum &other) const {
    return MakeNumber(value_ / AsDatumFloat(other).Value());
}
template <class T>
Datum DatumFloat<T>::Modulus(const Datum &other) const {
    const double divisor = AsDatumFloat(other).Value();
    if (divisor == 0.0)
        Refuse(kModulusByZero);
    return MakeNumber(std::fmod(value_, divisor));
}
template <class T>
Datum DatumFloat<T>::Pow(const Datum &other) const {
    return MakeNumber(std::pow(value_, AsDatumFloat(other).Value()));
}
template <class T>
Datum DatumFloat<T>::Less(const Datum &other) const {
    return MakeBool(value_ < AsDatumFloat(other).Value());
}
template <class T>
Datum DatumFloat<T>::Equal(const Datum &other) const {
    return MakeBool(value_ == AsDatumFloat(other).Value());
}
template <class T>
std::string DatumFloat<T>::Text() const {
    return FormatNumber(DefaultNumberFormat(), value_);
}
template <class T>
std::string DatumFloat<T>::FormatText(const char *format) const {
    return FormatNumber(ParseNumberFormat(format), value_);
}
template <class T>
std::string DatumFloat<T>::BufText() const {
    // A negative zero keeps its sign where it is stored (a number format
    // writes no sign for a zero).
    if (value_ == 0 && std::signbit(value_))
        return "-0";
    return FormatNumber(ExactNumberFormat(), value_);
}

// The header declares this instance extern, so other sources link to the code generated here. It
// has to follow the member definitions above, and another number type would need its own instance.
template class DatumFloat<double>;

// ---------------------------------------------------- argument counting

void CheckArgCount(const ExprFnArgList &args, size_t n) {
    if (ArgCount(args) == n)
        return;
    // For n of 1 and three arguments the text is "1 argument expected, 3 given"; for n of 0 or 2
    // the suffix is added.
    VTHROW(xmsg(StrPrintf(kArgCountFormat, n, n == 1 ? "" : kPluralSuffix, ArgCount(args))));
}

// -------------------------------------------------------------- methods

const MethodEntry *FindMethodEntry(std::string_view name, const MethodEntry *table, size_t count) {
    // Binary search over the half-open range from lo to hi, so the table must be in ascending
    // order ignoring case, the condition IsSortedMethodTable tests. An empty table skips the loop
    // and gives null.
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        // With entries add, len and mid, "LEN" hits index 1 at once. "zip" moves lo to 2, then to
        // 3, where the range is empty and the search ends.
        const size_t mid = lo + (hi - lo) / 2;
        const int c = CompareIgnoreCase(name, table[mid].name);
        if (c == 0)
            return &table[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

bool IsSortedMethodTable(std::span<const MethodEntry> table) {
    // Starts at 1 to compare each entry with the one before, so empty and single-entry tables
    // pass. Equality fails too: "Len" next to "len" would leave it open which of them the search
    // finds.
    for (size_t i = 1; i < table.size(); ++i)
        if (CompareIgnoreCase(table[i - 1].name, table[i].name) >= 0)
            return false;
    return true;
}

bool DatumMethod::CallFromTable(std::span<const MethodEntry> table, const std::string &name, ExprFnArgList &args,
                                Datum &result) const {
    const MethodEntry *entry = FindMethodEntry(name, table);
    if (entry == nullptr)
        return false;
    // The method writes to a separate envelope, so result keeps its old value when the function
    // throws, just as it does when the name is not found.
    Datum temporary;
    entry->function(temporary, *this, args);
    result = temporary;
    // True means the method ran, whatever it produced; a function that sets nothing leaves result
    // undefined. On false the caller is free to look elsewhere for the name.
    return true;
}
