// The script object over a word-match expression (script/word_match.h):
//   var m = new StringMatcher("invoice and not draft");
//   m.Match(subject)         true or false
//   m.Check()                true, or the expression's error
//   m.SetExpression(text)    a new expression, checked only when used
// Copies of the object share one matcher.
#pragma once

#include <span>

#include "core/datum_method.h"
#include "core/ptr.h"
#include "script/builtin.h"
#include "script/word_match.h"

class DatumStringMatcher : public DatumMethod {
public:
    explicit DatumStringMatcher(Ptr<StringExprMatcher> matcher) : matcher_(matcher) {}

    StringExprMatcher &Matcher() const noexcept { return *matcher_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumStringMatcher(matcher_); }
    static const char *StaticTypeName() noexcept { return "stringmatcher"; }

private:
    Ptr<StringExprMatcher> matcher_;
};

std::span<const MethodEntry> StringMatcherMethodTable();

// new StringMatcher(expression): the expression is not checked here.
void CommonNewStringMatcher(Datum &result, ExprContext &context, ExprFnArgList &args);
