// ExprContext: what an expression asks while it is evaluated - which
// function or object constructor a name calls, and what value a name has.
//
// The contexts form a chain of classes (script_context.h), each putting its
// own tables in front of its base's. The base answers nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ptr.h"

class Datum;
class ExprContext;
class ExprFnArgList;
class ScriptExprContext;

// Every built-in function and object constructor: (result to fill, the
// calling context, the evaluated arguments with the called name).
using BuiltinFunction = void (*)(Datum &result, ExprContext &context, ExprFnArgList &args);

// The spelling of a name folded the way names compare (ASCII letters upper
// case): the key under which a context keeps what the name is bound to.
// A script folds each name once, when it compiles.
std::string FoldedName(std::string_view name);

// What a context keeps for one name: the value of its innermost binding,
// for a look-up in one load. Null when that binding must be searched for
// (none is known yet, or the scopes changed beneath it). A value held in a
// shared variable list counts as visible only while the list still holds
// it (guard: the count of the handle this cell keeps of the list's holder,
// read straight, one load less on every look-up; it is set together with
// that handle and cleared before the handle lets go).
struct VariableCell {
    Datum *visible = nullptr;
    const int32_t *guard = nullptr;

    Datum *Visible() const noexcept { return visible && (!guard || *guard > 1) ? visible : nullptr; }
};

class ExprContext {
public:
    ExprContext() noexcept;
    ExprContext(const ExprContext &) = delete;
    ExprContext &operator=(const ExprContext &) = delete;
    virtual ~ExprContext();

    virtual BuiltinFunction FindFunction(std::string_view name) const;
    virtual BuiltinFunction FindConstructor(std::string_view name) const;
    // The value of a name; the undefined value when the name is unknown.
    virtual void LookupVariable(Datum &result, std::string_view name) const;
    // The same look-up without building a result envelope (which costs an
    // allocation): the stored value, or null to make the caller fall back
    // to LookupVariable. A class that overrides LookupVariable overrides
    // this one too, or answers null from it.
    virtual const Datum *FindVariableValue(std::string_view name) const;
    // The cell of a folded name (FoldedName) in this context's scopes, made
    // on first use and kept as long as the context; null in a context
    // without scopes of its own. A name node keeps it with Serial().
    virtual VariableCell *FindVariableCell(std::string_view key) const;
    // FindVariableValue for a name whose cell shows no visible value.
    virtual const Datum *FindCellValue(VariableCell &cell, std::string_view name) const;

    // This context as a script context, or null: the checked conversion
    // of every script function call, one load.
    ScriptExprContext *AsScriptContext() noexcept { return script_; }

    // A number no other context of this thread had: call nodes remember
    // which context resolved their name, also when a later context happens
    // to reuse the address of a destroyed one.
    uint64_t Serial() const noexcept { return serial_; }

protected:
    // A script context names itself when it is built.
    void SetScriptContext(ScriptExprContext *self) noexcept { script_ = self; }

private:
    uint64_t serial_;
    ScriptExprContext *script_ = nullptr;
};
