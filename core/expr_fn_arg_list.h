// The evaluated arguments of one call of a built-in function or method.
//
// The values stand in the order of the call's argument expressions; the
// list also carries the name under which the function was called and the
// context of the call (not owned). A value read by reference stays valid
// while the list lives.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/datum.h"

class ExprContext;

class ExprFnArgList : public std::vector<Datum> {
public:
    ExprFnArgList(std::string name, ExprContext *context) : name_(std::move(name)), context_(context) {}

    const std::string &Name() const noexcept { return name_; }
    // The function-reference object passes its call on under the name it
    // refers to, so the callee sees that name.
    void SetName(std::string name) { name_ = std::move(name); }
    ExprContext *Context() const noexcept { return context_; }

private:
    std::string name_;
    ExprContext *context_;
};

// The number of values.
inline size_t ArgCount(const ExprFnArgList &args) noexcept { return args.size(); }

// Raises xmsg unless there are exactly n values; the text names n and the
// count given.
void CheckArgCount(const ExprFnArgList &args, size_t n);
