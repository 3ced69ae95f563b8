#include "core/datum.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/datum_date_time.h"
#include "core/datum_method.h"
#include "core/expr_fn_arg_list.h"
#include "core/string_less.h"

namespace {

// ------------------------------------------------ operators, every pair

// Operands: U undefined, N null, B true, S the text "B", X the number 2,
// D a date-time.
Datum Operand(char c) {
    switch (c) {
    case 'D': {
        DateTime d;
        d.SetFields(2013, 7, 5, 14, 3, 9);
        d.Normalize();
        return MakeDateTime(d);
    }
    case 'U': return Datum();
    case 'N': return MakeNull();
    case 'B': return MakeBool(true);
    case 'S': return MakeString("B");
    default: return MakeNumber(2);
    }
}
constexpr char kOperands[] = "UNBSXD";
constexpr int kOperandCount = 6;

// Outcome codes: M xmsg, C std::bad_cast, T true, F false, v another value
// (its content is checked by the value tests below).
char Outcome(const std::function<Datum()> &op) {
    try {
        const Datum r = op();
        if (r.IsA<DatumBool>())
            return AsDatumBoolRef(r).Value() ? 'T' : 'F';
        return 'v';
    } catch (const std::bad_cast &) {
        return 'C';
    } catch (const xmsg &) {
        return 'M';
    }
}

using Binary = Datum (Datum::*)(const Datum &) const;
struct BinaryCase {
    const char *name;
    Binary op;
    const char *rows[kOperandCount];  // by left operand; each row by right operand
};

const BinaryCase kBinaryCases[] = {
    {"Plus", &Datum::Plus, {"MMMMMM", "MMMMMM", "MMMMMM", "CCCvCC", "CCCCvC", "CCCCvC"}},
    // a date-time minus another class is plus its negation
    {"Minus", &Datum::Minus, {"MMMMMM", "MMMMMM", "MMMMMM", "MMMMMM", "CCCCvC", "MMMMvv"}},
    {"Times", &Datum::Times, {"MMMMMM", "MMMMMM", "MMMMMM", "MMMMMM", "CCCCvC", "MMMMMM"}},
    {"Divides", &Datum::Divides, {"MMMMMM", "MMMMMM", "MMMMMM", "MMMMMM", "CCCCvC", "MMMMMM"}},
    {"Modulus", &Datum::Modulus, {"MMMMMM", "MMMMMM", "MMMMMM", "MMMMMM", "CCCCvC", "MMMMMM"}},
    {"Pow", &Datum::Pow, {"MMMMMM", "MMMMMM", "MMMMMM", "MMMMMM", "CCCCvC", "MMMMMM"}},
    {"Less", &Datum::Less, {"MMMMMM", "MMMMMM", "CCFCCC", "CCCFCC", "CCCCFC", "CCCCCF"}},
    {"Equal", &Datum::Equal, {"MMMMMM", "FTFFFF", "CCTCCC", "CCCTCC", "CCCCTC", "CCCCCT"}},
    {"NotEqual", &Datum::NotEqual, {"MMMMMM", "TFTTTT", "CCFCCC", "CCCFCC", "CCCCFC", "CCCCCF"}},
    // LessEqual and Greater ask the right operand, so its class decides
    {"LessEqual", &Datum::LessEqual, {"MMCCCC", "MMCCCC", "MMTCCC", "MMCTCC", "MMCCTC", "MMCCCT"}},
    {"Greater", &Datum::Greater, {"MMCCCC", "MMCCCC", "MMFCCC", "MMCFCC", "MMCCFC", "MMCCCF"}},
    {"GreaterEqual", &Datum::GreaterEqual, {"MMMMMM", "MMMMMM", "CCTCCC", "CCCTCC", "CCCCTC", "CCCCCT"}},
    {"LogicalAnd", &Datum::LogicalAnd, {"MMMMMM", "MMMMMM", "CCTCCC", "MMMMMM", "MMMMMM", "MMMMMM"}},
    // true or anything is true without looking at it
    {"LogicalOr", &Datum::LogicalOr, {"MMMMMM", "MMMMMM", "TTTTTT", "MMMMMM", "MMMMMM", "MMMMMM"}},
};

TEST(DatumOperators, EveryPairOfClasses) {
    for (const BinaryCase &c : kBinaryCases) {
        for (int l = 0; l < kOperandCount; ++l) {
            for (int r = 0; r < kOperandCount; ++r) {
                const Datum left = Operand(kOperands[l]);
                const Datum right = Operand(kOperands[r]);
                EXPECT_EQ(Outcome([&] { return (left.*c.op)(right); }), c.rows[l][r])
                    << c.name << " " << kOperands[l] << " " << kOperands[r];
            }
        }
    }
}

TEST(DatumOperators, UnaryOnEveryClass) {
    struct Case {
        const char *name;
        Datum (Datum::*op)() const;
        const char *outcomes;  // by operand
    };
    const Case cases[] = {
        {"Negate", &Datum::Negate, "MMMMvM"},
        {"LogicalNot", &Datum::LogicalNot, "MMFMMM"},
    };
    for (const Case &c : cases)
        for (int i = 0; i < kOperandCount; ++i) {
            const Datum d = Operand(kOperands[i]);
            EXPECT_EQ(Outcome([&] { return (d.*c.op)(); }), c.outcomes[i]) << c.name << " " << kOperands[i];
        }
}

double Num(const Datum &d) { return AsDatumFloat(d).Value(); }
bool Truth(const Datum &d) { return AsDatumBoolRef(d).Value(); }
const std::string &Str(const Datum &d) { return AsDatumString(d).Value(); }

TEST(DatumOperators, Values) {
    const Datum two = MakeNumber(2), ten = MakeNumber(10), seven = MakeNumber(7);
    EXPECT_EQ(Num(two.Plus(ten)), 12);
    EXPECT_EQ(Num(two.Minus(ten)), -8);
    EXPECT_EQ(Num(two.Times(ten)), 20);
    EXPECT_EQ(Num(ten.Divides(two)), 5);
    EXPECT_EQ(Num(two.Pow(ten)), 1024);
    EXPECT_EQ(Num(seven.Negate()), -7);
    EXPECT_TRUE(Truth(two.Less(ten)));  // numbers, not texts
    EXPECT_TRUE(std::isinf(Num(seven.Divides(MakeNumber(0)))));
    EXPECT_TRUE(std::isnan(Num(MakeNumber(0).Divides(MakeNumber(0)))));
    EXPECT_EQ(Num(MakeNumber(-7).Modulus(two)), -1);
    EXPECT_THROW(seven.Modulus(MakeNumber(0)), xmsg);
    EXPECT_THROW(seven.Modulus(MakeNumber(-0.0)), xmsg);
    EXPECT_TRUE(Truth(two.LessEqual(MakeNumber(2))));
    EXPECT_FALSE(Truth(two.Greater(MakeNumber(2))));
    EXPECT_TRUE(Truth(ten.Greater(two)));
    EXPECT_TRUE(Truth(ten.GreaterEqual(two)));
    // derived comparisons come from Less: NaN <= 1 is "not 1 < NaN"
    const Datum nan = MakeNumber(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(Truth(nan.LessEqual(MakeNumber(1))));
    EXPECT_FALSE(Truth(nan.Equal(nan)));
    EXPECT_TRUE(Truth(nan.NotEqual(nan)));

    // texts: case ignored in order and equality; + concatenates
    EXPECT_TRUE(Truth(MakeString("a").Less(MakeString("B"))));
    EXPECT_FALSE(Truth(MakeString("B").Less(MakeString("a"))));
    EXPECT_TRUE(Truth(MakeString("Hello").Equal(MakeString("hELLO"))));
    EXPECT_FALSE(Truth(MakeString("Hello").NotEqual(MakeString("hello"))));
    EXPECT_EQ(Str(MakeString("ab").Plus(MakeString("cd"))), "abcd");
    EXPECT_EQ(AsDatumString(MakeString("abc")).Compare(MakeString("ABD")), -1);

    // booleans: false and anything is false without looking at it
    const Datum f = MakeBool(false), t = MakeBool(true);
    EXPECT_FALSE(Truth(f.LogicalAnd(two)));
    EXPECT_FALSE(Truth(f.LogicalAnd(Datum())));
    EXPECT_TRUE(Truth(f.LogicalOr(t)));
    EXPECT_FALSE(Truth(f.LogicalOr(f)));
    EXPECT_THROW(f.LogicalOr(two), std::bad_cast);
    EXPECT_TRUE(Truth(f.Less(t)));
    EXPECT_FALSE(Truth(t.Less(f)));
    EXPECT_TRUE(Truth(t.LogicalNot().Equal(f)));
}

// ---------------------------------------------------------------- texts

TEST(DatumText, EveryClass) {
    EXPECT_EQ(Datum().Text(), "void");
    EXPECT_EQ(Datum().FormatText("#.##"), "void");
    EXPECT_EQ(Datum().BufText(), "void");
    EXPECT_EQ(MakeNull().Text(), "null");
    EXPECT_EQ(MakeNull().FormatText("#.##"), "null");
    EXPECT_THROW(MakeNull().BufText(), xmsg);
    EXPECT_EQ(MakeBool(true).Text(), "true");
    EXPECT_EQ(MakeBool(false).Text(), "false");
    EXPECT_EQ(MakeBool(true).FormatText("yes,no"), "yes");
    EXPECT_EQ(MakeBool(false).FormatText("yes,no"), "no");
    EXPECT_EQ(MakeBool(true).FormatText("on"), "on");
    EXPECT_EQ(MakeBool(false).FormatText("on"), "");
    EXPECT_EQ(MakeBool(false).FormatText(nullptr), "false");
    EXPECT_THROW(MakeBool(true).BufText(), xmsg);
    EXPECT_EQ(MakeString("x y").Text(), "x y");
    EXPECT_EQ(MakeString("x y").FormatText("#.##"), "x y");
    EXPECT_EQ(MakeNumber(2.5).Text(), "2.5");
    EXPECT_EQ(MakeNumber(3).Text(), "3");
    EXPECT_EQ(MakeNumber(2).FormatText("#.##"), "2.00");
    EXPECT_EQ(MakeNumber(2).FormatText(nullptr), "2");
    EXPECT_EQ(MakeNumber(0.1).BufText(), "0.1");
    EXPECT_EQ(MakeNumber(-std::numeric_limits<double>::infinity()).BufText(), "-Inf");
    EXPECT_STREQ(Datum().TypeName(), "void");
    EXPECT_STREQ(MakeNumber(1).TypeName(), DatumNumber::StaticTypeName());
    EXPECT_EQ(std::strlen(DatumNull::StaticTypeName()), 4u);
}

// A number's bytes read back as the same double.
TEST(DatumText, NumberBufTextRoundTrips) {
    for (double v : {0.1, 1e-20, 123456789.123456789, 5.0}) {
        const std::string t = MakeNumber(v).BufText();
        double back = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), back);
        EXPECT_EQ(r.ptr, t.data() + t.size()) << t;
        EXPECT_EQ(back, v) << t;
        EXPECT_EQ(t.find('e'), std::string::npos) << t;
    }
}

TEST(DatumBytes, Conversions) {
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(MakeString(withNul).RawBuf()->View(), withNul);
    EXPECT_EQ(MakeString(withNul).AsBuf()->View(), withNul);
    EXPECT_EQ(MakeNumber(1.5).AsBuf()->View(), "1.5");
    EXPECT_THROW(MakeNumber(1.5).RawBuf(), xmsg);
    EXPECT_THROW(MakeBool(true).AsBuf(), xmsg);
    EXPECT_THROW(Datum().AsBuf(), xmsg);
    EXPECT_THROW(Datum().RawBuf(), xmsg);
}

// ------------------------------------------------ envelopes and letters

TEST(DatumEnvelope, UndefinedAndNull) {
    const Datum u;
    const Datum copy = u;
    Datum assigned = MakeNumber(1);
    assigned = u;
    // An envelope whose letter is itself an empty envelope is undefined too.
    const Datum nested = MakeDatum<Datum>();
    for (const Datum *d : {&u, &copy, static_cast<const Datum *>(&assigned), &nested}) {
        EXPECT_TRUE(d->IsUndefined());
        EXPECT_EQ(d->Text(), "void");
        EXPECT_EQ(d->BufText(), "void");
        EXPECT_THROW(d->Negate(), xmsg);
        EXPECT_THROW(d->AsBuf(), xmsg);
    }
    const Datum n = MakeNull();
    EXPECT_FALSE(n.IsUndefined());
    EXPECT_TRUE(n.IsA<DatumNull>());
    EXPECT_TRUE(Truth(n.Equal(MakeNull())));
    EXPECT_FALSE(Truth(n.Equal(u)));
    EXPECT_THROW(u.Equal(MakeNumber(1)), xmsg);  // no crash on a missing letter
}

TEST(DatumEnvelope, CopiesShareLetters) {
    const Datum a = MakeNumber(1);
    const Datum b = a;
    Datum c;
    c = b;
    EXPECT_EQ(&a.Letter(), &b.Letter());
    EXPECT_EQ(&a.Letter(), &c.Letter());
    c = c;  // self-assignment keeps the letter
    EXPECT_EQ(&a.Letter(), &c.Letter());

    // a value object copied into envelopes is cloned once per copy
    const DatumString s("text");
    const Datum x = s;
    const Datum y = s;
    EXPECT_NE(&x.Letter(), &y.Letter());
    EXPECT_NE(&x.Letter(), static_cast<const Datum *>(&s));
    EXPECT_TRUE(x.IsA<DatumString>());
    EXPECT_EQ(&s.Letter(), static_cast<const Datum *>(&s));  // a value object is its own letter

    // every result is a letter of its own
    const Datum zero = MakeNumber(0);
    EXPECT_NE(&a.Plus(zero).Letter(), &a.Letter());

    // a copy of a copy outlives the first envelope
    Datum *first = new Datum(MakeString("kept"));
    const Datum second = *first;
    delete first;
    EXPECT_EQ(second.Text(), "kept");
}

// SetNumber may reuse a letter only where no other envelope could see it.
TEST(DatumEnvelope, SetNumberNeverChangesASharedValue) {
    Datum a = MakeNumber(1);
    const Datum *own = &a.Letter();
    a.SetNumber(2);  // alone: the same letter, updated
    EXPECT_EQ(&a.Letter(), own);
    EXPECT_EQ(Num(a), 2);

    const Datum b = a;  // shared: a takes a new letter, b keeps 2
    a.SetNumber(3);
    EXPECT_NE(&a.Letter(), &b.Letter());
    EXPECT_EQ(Num(a), 3);
    EXPECT_EQ(Num(b), 2);

    const Datum clone = b.Letter();  // a copy of a letter is a clone of it
    Datum c = b;
    c.SetNumber(4);
    EXPECT_EQ(Num(b), 2);
    EXPECT_EQ(Num(clone), 2);

    // Other values, the undefined one included, become a new number.
    for (Datum d : {MakeString("7"), MakeBool(true), MakeNull(), Datum()}) {
        d.SetNumber(5);
        EXPECT_TRUE(d.IsA<DatumNumber>());
        EXPECT_EQ(Num(d), 5);
    }
    // A letter of a class derived from the number class is replaced, not
    // written through the base.
    struct Derived : DatumNumber {
        using DatumNumber::DatumNumber;
        Datum *Clone() const override { return new Derived(Value()); }
    };
    Datum derived = MakeDatum<Derived>(1.0);
    derived.SetNumber(6);
    EXPECT_TRUE(derived.IsA<DatumNumber>());
    EXPECT_EQ(Num(derived), 6);
}

// Number blocks are reused per thread: a number may outlive the thread that
// made it and be freed by another, and a thread's kept blocks go with it.
TEST(DatumEnvelope, NumbersOutliveTheirThreadAndAreFreedByAnother) {
    std::vector<Datum> kept(4 * 300);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < 300; ++i) {
                Datum passing = MakeNumber(-i);  // made and freed here
                kept[t * 300 + i] = MakeNumber(t * 1000 + i).Plus(passing.Negate());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    std::vector<Datum> reused;
    for (int i = 0; i < 600; ++i)
        reused.push_back(MakeNumber(i));  // blocks this thread freed before, if any
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(Num(kept[t * 300 + i]), t * 1000 + 2 * i);
    kept.clear();  // freed on this thread
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(Num(reused[i]), i);
}

TEST(DatumEnvelope, OperatorsWorkOnValueObjects) {
    const DatumFloat<double> two(2.0);
    EXPECT_EQ(Num(two.Plus(MakeNumber(1))), 3);
    EXPECT_TRUE(Truth(two.LessEqual(MakeNumber(2))));
    EXPECT_TRUE(Truth(MakeNumber(3).Greater(two)));
    EXPECT_TRUE(Truth(two.NotEqual(MakeNumber(5))));
}

// The quick class of a letter agrees with IsA however the letter was made;
// a derived class, a value object and the undefined value have none.
TEST(DatumEnvelope, LetterKindIsTheExactClass) {
    struct DerivedNumber : DatumNumber {
        using DatumNumber::DatumNumber;
        Datum *Clone() const override { return new DerivedNumber(Value()); }
    };
    using Kind = Datum::Kind;
    const Datum number = MakeNumber(1), text = MakeString("t"), yes = MakeBool(true), null = MakeNull();
    const DatumNumber numberObject(4);
    const std::pair<Datum, Kind> cases[] = {
        {number, Kind::kNumber},
        {number.Plus(number), Kind::kNumber},
        {MakeDatum<DatumNumber>(2.0), Kind::kNumber},
        {Datum(numberObject), Kind::kNumber},  // a value object's copy is a clone
        {numberObject.Letter(), Kind::kNumber},
        {text, Kind::kText},
        {text.Plus(text), Kind::kText},
        {Datum(DatumString("c")), Kind::kText},
        {yes, Kind::kBool},
        {number.Less(number), Kind::kBool},
        {null, Kind::kNull},
        {MakeDatum<DerivedNumber>(3.0), Kind::kUnknown},
        {Datum(DerivedNumber(5)), Kind::kUnknown},
        {Datum(), Kind::kUnknown},
    };
    for (const auto &[value, kind] : cases)
        EXPECT_EQ(value.LetterKind(), kind) << value.TypeName() << " " << value.Text();
    EXPECT_EQ(numberObject.LetterKind(), Kind::kUnknown);  // no letter: IsA answers
    // A derived number is never changed through the base, nor kept as a
    // number block when freed.
    Datum derived = MakeDatum<DerivedNumber>(1.0);
    EXPECT_EQ(derived.LoneNumber(), nullptr);
    EXPECT_NE(MakeNumber(1).LoneNumber(), nullptr);
}

TEST(DatumEnvelope, IsAIsExactClass) {
    struct Derived : DatumString {
        using DatumString::DatumString;
        Datum *Clone() const override { return new Derived(Value()); }
    };
    const Datum d = MakeDatum<Derived>("x");
    EXPECT_FALSE(d.IsA<DatumString>());
    EXPECT_TRUE(d.IsA<Derived>());
    EXPECT_EQ(AsDatumString(d).Value(), "x");  // the checked conversion accepts derived letters
    EXPECT_THROW(AsDatumFloat(d), std::bad_cast);
}

// ------------------------------------------------------ argument counts

TEST(CheckArgCount, Messages) {
    ExprFnArgList args("f", nullptr);
    args.push_back(MakeNumber(1));
    args.push_back(MakeNumber(2));
    EXPECT_NO_THROW(CheckArgCount(args, 2));
    try {
        CheckArgCount(args, 1);
        FAIL();
    } catch (const xmsg &e) {
        EXPECT_STREQ(e.what(), "1 argument expected, 2 given");
    }
    args.pop_back();
    try {
        CheckArgCount(args, 2);
        FAIL();
    } catch (const xmsg &e) {
        EXPECT_STREQ(e.what(), "2 arguments expected, 1 given");
    }
}

// ------------------------------------------------------ string orderings

TEST(StringOrderings, FoldToUpperCase) {
    const StringILess iless;
    EXPECT_TRUE(iless("AB", "A_"));  // '_' sorts after the letters
    EXPECT_TRUE(iless("ab", "A_"));
    EXPECT_TRUE(iless("Z", "_"));
    EXPECT_TRUE(iless("z", "\x80"));  // bytes from 0x80 after ASCII
    EXPECT_TRUE(iless("abc", "ABCD"));  // a prefix sorts first
    EXPECT_FALSE(iless("abc", "ABC"));
    EXPECT_FALSE(iless("ABC", "abc"));
    const StringLess less;
    EXPECT_TRUE(less("B", "a"));
    EXPECT_FALSE(less("a", "B"));
    EXPECT_TRUE(less("z", "\xff"));
}

// ---------------------------------------------------------- methods

class Counter : public DatumMethod {
public:
    Datum *Clone() const override { return new Counter(*this); }
    const char *TypeName() const override { return "counter"; }
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override {
        Datum result;
        if (CallFromTable(kMethods, name, args, result))
            return result;
        return DatumMethod::CallMethod(name, args);
    }
    static const MethodEntry kMethods[2];
};

void CounterName(Datum &result, const Datum &self, ExprFnArgList &) { result = MakeString(self.TypeName()); }
void CounterFail(Datum &result, const Datum &, ExprFnArgList &args) {
    result = MakeString("half-done");
    CheckArgCount(args, 5);
}
const MethodEntry Counter::kMethods[2] = {{"Fail", &CounterFail}, {"TypeText", &CounterName}};

class LabelledCounter : public Counter {
public:
    Datum *Clone() const override { return new LabelledCounter(*this); }
    const char *TypeName() const override { return "labelled"; }
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override {
        Datum result;
        if (CallFromTable(kMethods, name, args, result))
            return result;
        return Counter::CallMethod(name, args);
    }
    static const MethodEntry kMethods[3];
};

void LabelOf(Datum &result, const Datum &, ExprFnArgList &args) { result = MakeString(args.Name()); }
const MethodEntry LabelledCounter::kMethods[3] = {{"Ab", &LabelOf}, {"A_b", &LabelOf}, {"Label", &LabelOf}};

TEST(DatumMethods, LookupByNameThenBaseClass) {
    const Datum c = MakeDatum<Counter>();
    const Datum l = MakeDatum<LabelledCounter>();
    ExprFnArgList args("call", nullptr);
    EXPECT_EQ(c.CallMethod("typetext", args).Text(), "counter");
    EXPECT_EQ(c.CallMethod("TYPETEXT", args).Text(), "counter");
    // the base class's method sees the derived object
    EXPECT_EQ(l.CallMethod("TypeText", args).Text(), "labelled");
    EXPECT_EQ(l.CallMethod("label", args).Text(), "call");
    try {
        c.CallMethod("label", args);
        FAIL();
    } catch (const xmsg &e) {
        EXPECT_STREQ(e.what(), "unknown method: counter.label");
    }
    try {
        l.CallMethod("Nope", args);
        FAIL();
    } catch (const xmsg &e) {
        EXPECT_STREQ(e.what(), "unknown method: labelled.Nope");
    }
    EXPECT_THROW(MakeNumber(1).CallMethod("x", args), xmsg);
    EXPECT_THROW(Datum().CallMethod("x", args), xmsg);
}

TEST(DatumMethods, FailingMethodLeavesNoResult) {
    const Datum c = MakeDatum<Counter>();
    ExprFnArgList args("call", nullptr);
    Datum result = MakeNumber(42);
    try {
        result = c.CallMethod("fail", args);
    } catch (const xmsg &) {
    }
    EXPECT_EQ(Num(result), 42);
}

TEST(DatumMethods, TableSearchEdges) {
    const auto &t = LabelledCounter::kMethods;
    EXPECT_TRUE(IsSortedMethodTable(t));
    EXPECT_TRUE(IsSortedMethodTable(Counter::kMethods));
    EXPECT_EQ(FindMethodEntry("AB", t), &t[0]);
    EXPECT_EQ(FindMethodEntry("a_B", t), &t[1]);
    EXPECT_EQ(FindMethodEntry("LABEL", t), &t[2]);
    EXPECT_EQ(FindMethodEntry("", t), nullptr);
    EXPECT_EQ(FindMethodEntry("A", t), nullptr);
    EXPECT_EQ(FindMethodEntry("zzz", t), nullptr);
    EXPECT_EQ(FindMethodEntry("x", nullptr, 0), nullptr);
    const MethodEntry unsorted[] = {{"b", &LabelOf}, {"A", &LabelOf}};
    EXPECT_FALSE(IsSortedMethodTable(unsorted));
}

}  // namespace
