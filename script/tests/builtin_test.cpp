// Built-in calling convention: table search, count checks and the typed
// argument readers.
#include "script/builtin.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

void Nop(Datum &, ExprContext &, ExprFnArgList &) {}
void Other(Datum &result, ExprContext &, ExprFnArgList &) { result = MakeString("other"); }
void NopMethod(Datum &, const Datum &, ExprFnArgList &) {}

// Sorted under the upper-case fold: '_' (0x5F) sorts after every letter, so
// "AB" comes before "A_" (a lower-case fold would put it the other way).
const FunctionEntry kSample[] = {
    {"Abs", Nop}, {"AB_X", Nop}, {"A_B", Other}, {"Len", Nop}, {"Zeta", Nop},
};

TEST(BuiltinTable, SearchIgnoresCaseAndStaysInside) {
    std::span<const FunctionEntry> table(kSample);
    EXPECT_EQ(FindFunctionEntry("a_b", table), &Other);
    EXPECT_EQ(FindFunctionEntry("ABS", table), &Nop);
    EXPECT_EQ(FindFunctionEntry("zeta", table), &Nop);
    for (const char *absent : {"", "AAA", "Ab", "A", "Zz", "\xff", "Lens"})
        EXPECT_EQ(FindFunctionEntry(absent, table), nullptr) << absent;
    EXPECT_EQ(FindFunctionEntry("Abs", table.first(0)), nullptr);
    // Found from a one-entry window at either end (ASan guards the bounds).
    EXPECT_EQ(FindFunctionEntry("zeta", table.last(1)), &Nop);
    EXPECT_EQ(FindFunctionEntry("abs", table.first(1)), &Nop);
}

TEST(BuiltinTable, OrderFaultsAreNamed) {
    EXPECT_EQ(TableOrderFault(std::span<const FunctionEntry>(kSample)), "");
    const FunctionEntry lowerFold[] = {{"A_", Nop}, {"AB", Nop}};
    EXPECT_NE(TableOrderFault(std::span<const FunctionEntry>(lowerFold)), "");
    const FunctionEntry twice[] = {{"len", Nop}, {"LEN", Nop}};
    EXPECT_NE(TableOrderFault(std::span<const FunctionEntry>(twice)).find("LEN"), std::string::npos);
    const MethodEntry noFunction[] = {{"a", NopMethod}, {"b", nullptr}};
    EXPECT_NE(TableOrderFault(std::span<const MethodEntry>(noFunction)), "");
}

// Every constant table of this library. Add each new function, constructor
// or method table here (tables of script_lib join the same check in its
// own tests).
struct NamedTable {
    const char *what;
    std::string (*fault)();
};
template <auto &Table>
std::string FaultOf() {
    using Entry = std::remove_cvref_t<decltype(Table[0])>;
    return TableOrderFault(std::span<const Entry>(std::begin(Table), std::end(Table)));
}
const NamedTable kTables[] = {
    {"sample", FaultOf<kSample>},
};

TEST(BuiltinTable, EveryTableIsSortedAndUnique) {
    for (const NamedTable &t : kTables)
        EXPECT_EQ(t.fault(), "") << t.what;
}

ExprFnArgList Args(std::initializer_list<Datum> values) {
    ExprFnArgList args("f", nullptr);
    args.insert(args.end(), values);
    return args;
}

// A text value of a class of its own, derived from the string class.
class DerivedString : public DatumString {
public:
    using DatumString::DatumString;
    Datum *Clone() const override { return new DerivedString(Value()); }
};

TEST(ArgReaders, ReadTheirClassOnly) {
    DateTime when;
    when.SetDate(SQL_DATE_STRUCT{2024, 5, 17});
    ExprFnArgList args =
        Args({MakeString("x"), MakeNumber(2.5), MakeBool(true), MakeNull(), MakeDateTime(when)});
    EXPECT_EQ(ArgAsString(args, 0), "x");
    EXPECT_EQ(ArgAsNumber(args, 1), 2.5);
    EXPECT_TRUE(ArgAsBool(args, 2));
    EXPECT_EQ(AsDatumStringOrNull(args[1]), nullptr);
    EXPECT_NE(AsDatumFloatOrNull(args[1]), nullptr);
    EXPECT_EQ(AsDatumBool(args[3]), nullptr);
    EXPECT_EQ(ArgAsDateTime(args, 4).Year(), 2024);
    EXPECT_NE(AsDatumDateTime(args[4]), nullptr);
    EXPECT_EQ(AsDatumDateTime(args[0]), nullptr);
    EXPECT_THROW(ArgAsDateTime(args, 0), xmsg);
    EXPECT_THROW(ArgAsNumber(args, 4), xmsg);

    ExprFnArgList derived = Args({MakeDatum<DerivedString>("d")});
    EXPECT_EQ(ArgAsString(derived, 0), "d");
}

TEST(ArgReaders, MissingBeforeWrongType) {
    ExprFnArgList args = Args({MakeNumber(1), MakeString("s")});
    std::string missing, wrong;
    try {
        ArgAsString(args, 2);
    } catch (const xmsg &e) {
        missing = e.why();
    }
    try {
        ArgAsString(args, 0);
    } catch (const xmsg &e) {
        wrong = e.why();
    }
    ASSERT_FALSE(missing.empty());
    ASSERT_FALSE(wrong.empty());
    EXPECT_NE(missing, wrong);
    // Position from 1, the expected type first, the given type second.
    const size_t pos = wrong.find('1');
    const size_t expected = wrong.find(DatumString::StaticTypeName());
    const size_t given = wrong.find(DatumNumber::StaticTypeName(), expected + 1);
    EXPECT_NE(pos, std::string::npos) << wrong;
    EXPECT_NE(expected, std::string::npos) << wrong;
    EXPECT_NE(given, std::string::npos) << wrong;
    EXPECT_LT(pos, expected);
    EXPECT_THROW(ArgAt(args, 2), xmsg);
    EXPECT_THROW(ArgAsBool(Args({}), 0), xmsg);
}

TEST(ArgReaders, RangeCheck) {
    for (size_t n = 0; n <= 6; ++n) {
        ExprFnArgList args("f", nullptr);
        args.resize(n, MakeNull());
        if (n >= 2 && n <= 4) {
            EXPECT_NO_THROW(CheckArgRange(args, 2, 4)) << n;
            continue;
        }
        try {
            CheckArgRange(args, 2, 4);
            ADD_FAILURE() << "count " << n << " accepted";
        } catch (const xmsg &e) {
            EXPECT_EQ(e.why(), StrPrintf("expects 2 to 4 arguments, got %zu", n));
        }
    }
}

// A built-in that reads before it writes leaves a pre-set result alone
// when its arguments are wrong.
void Twice(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeNumber(2 * ArgAsNumber(args, 0));
}

TEST(ArgReaders, FailureLeavesTheResult) {
    Datum result = MakeString("before");
    // The built-in never touches its context; any address stands in.
    alignas(std::max_align_t) char unused[64];
    ExprContext &context = *reinterpret_cast<ExprContext *>(unused);
    for (ExprFnArgList args : {Args({}), Args({MakeString("1")}), Args({MakeNumber(1), MakeNumber(2)})}) {
        EXPECT_ANY_THROW(Twice(result, context, args));
        EXPECT_EQ(result.Text(), "before");
    }
}

}  // namespace
