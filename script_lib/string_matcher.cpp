/*
 * Gives scripts a string matcher object whose expression can be checked, matched against a text
 * and replaced. CommonNewStringMatcher builds it from an expression text; after that CallMethod
 * picks a handler from the table, and the handler reaches the shared matcher through self.
 */
#include "script_lib/string_matcher.h"

namespace {

const StringExprMatcher &MatcherOf(const Datum &self) {
    return static_cast<const DatumStringMatcher &>(self).Matcher();
}

void MatcherCheck(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(MatcherOf(self).Check());
}

void MatcherMatch(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeBool(MatcherOf(self).Match(ArgAsString(args, 0)));
}

void MatcherSetExpression(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // Goes to Matcher() directly because MatcherOf returns a const reference. Although the datum
    // is const, its matcher changes, and later Check and Match calls use the new expression.
    static_cast<const DatumStringMatcher &>(self).Matcher().SetExpression(ArgAsString(args, 0));
    result = Datum();
}

// Sorted by name under StringILess (a test checks it).
constexpr MethodEntry kStringMatcherMethods[] = {
    {"Check", MatcherCheck},
    {"Match", MatcherMatch},
    {"SetExpression", MatcherSetExpression},
};

}  // namespace

Datum DatumStringMatcher::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kStringMatcherMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> StringMatcherMethodTable() { return kStringMatcherMethods; }

void CommonNewStringMatcher(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumStringMatcher>(Ptr<StringExprMatcher>(new StringExprMatcher(ArgAsString(args, 0))));
}
