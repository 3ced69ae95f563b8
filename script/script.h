// Scripts: compilation of source text and execution of the statements.
//
//     Script script;
//     Script::Compile(script, *context.GetFnTbl(), source);   // Stmt::X on error
//     Datum result;
//     bool returned = Script::Execute(script, context, result);
//
// Every error leaves as a Stmt::X with the line of the statement that was
// running (or of the offending token at compile time); errors inside script
// function calls carry "in function f: " for each active call, outermost
// first.
#pragma once

#include <istream>
#include <string>

#include "core/datum.h"
#include "core/datum_method.h"
#include "script/expr.h"
#include "script/script_context.h"

class Script {
public:
    // Function definitions go into functions; the statements into script.
    // After a failure both keep what was parsed before the error.
    static void Compile(Script &script, ScriptFnTbl &functions, std::istream &source);
    // True when a return statement ended the run, its value in result;
    // otherwise result is left as it was.
    static bool Execute(const Script &script, ScriptExprContext &context, Datum &result);

    const Ptr<StmtList> &Statements() const noexcept { return statements_; }

private:
    Ptr<StmtList> statements_;
};

bool RunStmtList(const StmtList &list, ScriptExprContext &context, Datum &result);
inline bool ExecuteStmt(const Stmt &stmt, ScriptExprContext &context, Datum &result) {
    context.SetCurrentStmt(&stmt);
    return stmt.Execute(context, result);
}
// Inline in the call node, whose common case it is: one call less.
template <class Args>
[[gnu::always_inline]] inline Datum ScriptFn::CallWith(ScriptExprContext &context, Args &args) const {
    CallDepthGuard depth(name_);
    ScriptSymTbl &symbols = context.GetSymTbl();
    if (cellsSerial_ != symbols.Serial())
        ResolveCells(symbols);
    // The statement that made the call is the current one again once the
    // call is over: an error later in that statement is located there, not
    // at the last statement the function ran. A failure keeps the
    // function's statement, where it went wrong.
    const Stmt *caller = context.GetCurrentStmt();
    // One value for every way out: it is then built in the caller's place.
    Datum value;
    // A body that only returns number arithmetic defines nothing and runs
    // no script code, so its parameters need no scope of their own; it
    // gives its number at once, and where that path fails the statement
    // runs as any other.
    if (numberReturn_) {
        ScriptSymTbl::BareCallScope scope(symbols, cells_, params_->data(), args);
        context.SetCurrentStmt(numberReturnStmt_);
        double number;
        if (numberReturn_->EvaluateNumber(context, number))
            value = MakeNumber(number);
        else
            numberReturnStmt_->Execute(context, value);
        context.SetCurrentStmt(caller);
        return value;
    }
    ScriptSymTbl::CallScope scope(symbols, cells_, params_->data(), args);
    // The body's statements run here rather than through RunStmtList: one
    // call less on every script function call.
    for (const Ptr<Stmt> &stmt : *body_)
        if (ExecuteStmt(*stmt, context, value)) {
            context.SetCurrentStmt(caller);
            return value;
        }
    value = MakeNull();
    context.SetCurrentStmt(caller);
    return value;
}
[[gnu::always_inline]] inline Datum ScriptFn::CallHere(ScriptExprContext &context, std::span<Datum> args) const {
    return CallWith(context, args);
}
[[gnu::always_inline]] inline Datum ScriptFn::CallHere(ScriptExprContext &context,
                                                       ScriptSymTbl::ArgSlots &args) const {
    return CallWith(context, args);
}
// ExecuteStmt of a loop's body; a block without a scope (plain, its
// PlainList) has its statements run here.
inline bool ExecuteBody(const Stmt &body, const StmtList *plain, ScriptExprContext &context, Datum &result) {
    if (!plain)
        return ExecuteStmt(body, context, result);
    context.SetCurrentStmt(&body);
    for (const Ptr<Stmt> &stmt : *plain)
        if (ExecuteStmt(*stmt, context, result))
            return true;
    return false;
}
// The value as a boolean; an error naming where (contextText), the boolean
// type and the value's type otherwise.
const DatumBool &RequireBool(const Datum &value, const char *contextText);

class StmtEmpty : public Stmt {
public:
    using Stmt::Stmt;
    bool Execute(ScriptExprContext &, Datum &) const override { return false; }
    bool UsesScope() const override { return false; }
};

// True when the expression may run script code or built-ins (a holder
// without a tree runs nothing).
inline bool MayCall(const Ptr<Expr> &expr) { return expr && expr->Node() && !expr->Node()->IsPure(); }

// The condition of an if or a loop: its expression and, when that compares
// a name with a number constant (i < 100), the comparison ready to run
// on the name's number without a call of the nodes.
class StmtCondition {
public:
    StmtCondition(Ptr<Expr> expr);  // NOLINT: built from the parsed expression
    const Ptr<Expr> &Holder() const noexcept { return expr_; }
    // True when the condition has a quick comparison.
    bool IsQuick() const noexcept { return compare_ != nullptr; }
    // The truth when the quick comparison decides it.
    bool QuickTruth(ExprContext &context, bool &truth) const {
        double value;
        if (!compare_ || !static_cast<const ExprId *>(name_)->ReadNumber(context, value))
            return false;
        truth = less_ ? value < constant_ : compare_(value, constant_);
        return true;
    }

private:
    Ptr<Expr> expr_;
    const SubExpr *name_ = nullptr;
    double constant_ = 0;
    SubExpr::NumberCompare compare_ = nullptr;
    bool less_ = false;  // compare_ is SubExpr::LessCompare
};
inline bool MayCall(const StmtCondition &cond) { return MayCall(cond.Holder()); }

class StmtExpr : public Stmt {
public:
    StmtExpr(Loc loc, Ptr<Expr> expr) : Stmt(loc), expr_(expr) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override { return MayCall(expr_); }

private:
    Ptr<Expr> expr_;
};

class StmtAssign : public Stmt {
public:
    StmtAssign(Loc loc, std::string name, Ptr<Expr> expr);
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override { return MayCall(expr_); }

private:
    // Every other assignment: out of line, so that the one above stays small.
    [[gnu::noinline]] bool AssignValue(ScriptExprContext &context) const;
    // Takes the links of the value's chain.
    void TakeLinks(const SubExpr &node);
    // A variable that updates itself whose number is shared (or that holds
    // no number): out of line too.
    [[gnu::noinline]] bool UpdateShared(ScriptExprContext &context) const;
    // The new number of a variable that updates itself, from its number.
    [[gnu::always_inline]] SubExpr::NumberResult Updated(ScriptExprContext &context, double number) const {
        if (!last_.step)
            return expr_->Node()->UpdateNumber(context, number);
        if (inner_) {
            const SubExpr::NumberResult before = inner_->UpdateNumber(context, number);
            if (!before.ok)
                return before;
            number = before.value;
        }
        const bool ok = (!first_.step || first_.Apply(context, number)) && last_.Apply(context, number);
        return {number, ok};
    }

    std::string name_;
    NameCell cell_;
    Ptr<Expr> expr_;
    // The value is a number operation on this very variable (i++).
    bool updatesItself_ = false;
    // Its last two links (LinkOf), run here: x = x + y - 1 is + y, then
    // - 1; a longer chain runs its inner part through the tree (inner_).
    struct Link : SubExpr::UpdateLink {
        enum class Kind : uint8_t { kAdd, kSubtract, kOther } kind = Kind::kOther;
        void Take(const SubExpr::UpdateLink &link);
        [[gnu::always_inline]] bool Apply(ScriptExprContext &context, double &number) const {
            double value = constant;
            if (operand && !OperandNumber(*operand, context, value))
                return false;
            switch (kind) {
            case Kind::kAdd:
                number += value;
                return true;
            case Kind::kSubtract:
                number -= value;
                return true;
            case Kind::kOther:
                break;
            }
            return step(number, value);
        }
    };
    Link first_, last_;  // no step: none (no last one: the tree runs all)
    const SubExpr *inner_ = nullptr;
    bool adds_ = false;  // x = x + <number constant> (x++, x += 2)
};

class StmtVarDef : public Stmt {
public:
    StmtVarDef(Loc loc, std::string name, Ptr<Expr> init)
        : Stmt(loc), name_(std::move(name)), cell_(name_), init_(init) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;

private:
    std::string name_;
    NameCell cell_;
    Ptr<Expr> init_;
};

class StmtReturn : public Stmt {
public:
    StmtReturn(Loc loc, Ptr<Expr> expr) : Stmt(loc), expr_(expr) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    // The tree when it is number arithmetic (the number path may give its
    // value), or null.
    const SubExpr *NumberTree() const noexcept;
    bool UsesScope() const override { return MayCall(expr_); }

private:
    Ptr<Expr> expr_;
};

// A block opens its own scope, so nothing in it defines anything in the
// enclosing one. A block whose statements cannot see its scope (they
// define no variable and call nothing that could ask for the innermost
// scope) runs without opening one.
class StmtCompound : public Stmt {
public:
    StmtCompound(Loc loc, Ptr<StmtList> list);
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override { return false; }
    const StmtList *PlainList() const override { return needsScope_ ? nullptr : list_.Get(); }

private:
    Ptr<StmtList> list_;
    bool needsScope_ = true;
};

class StmtIf : public Stmt {
public:
    StmtIf(Loc loc, Ptr<Expr> cond, Ptr<Stmt> then, Ptr<Stmt> otherwise)
        : Stmt(loc), cond_(cond), then_(then), else_(otherwise) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override { return MayCall(cond_) || then_->UsesScope() || else_->UsesScope(); }

private:
    StmtCondition cond_;
    Ptr<Stmt> then_, else_;
};

class StmtWhile : public Stmt {
public:
    StmtWhile(Loc loc, Ptr<Expr> cond, Ptr<Stmt> body) : Stmt(loc), cond_(cond), body_(body) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override { return MayCall(cond_) || body_->UsesScope(); }

private:
    StmtCondition cond_;
    Ptr<Stmt> body_;
};

class StmtDo : public Stmt {
public:
    StmtDo(Loc loc, Ptr<Stmt> body, Ptr<Expr> cond) : Stmt(loc), body_(body), cond_(cond) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override { return MayCall(cond_) || body_->UsesScope(); }

private:
    Ptr<Stmt> body_;
    StmtCondition cond_;
};

class StmtFor : public Stmt {
public:
    StmtFor(Loc loc, Ptr<Stmt> init, Ptr<Expr> cond, Ptr<Stmt> step, Ptr<Stmt> body)
        : Stmt(loc), init_(init), cond_(cond), step_(step), body_(body) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;
    bool UsesScope() const override {
        return init_->UsesScope() || MayCall(cond_) || step_->UsesScope() || body_->UsesScope();
    }

private:
    Ptr<Stmt> init_;
    StmtCondition cond_;
    Ptr<Stmt> step_, body_;
};

class StmtThrow : public Stmt {
public:
    // Without an expression it raises the error its handler is handling.
    StmtThrow(Loc loc, Ptr<Expr> expr) : Stmt(loc), expr_(expr) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;

private:
    Ptr<Expr> expr_;
};

class StmtTry : public Stmt {
public:
    StmtTry(Loc loc, Ptr<Stmt> body, std::string name, Ptr<Stmt> handler)
        : Stmt(loc), body_(body), name_(std::move(name)), handler_(handler) {}
    bool Execute(ScriptExprContext &context, Datum &result) const override;

private:
    Ptr<Stmt> body_;
    std::string name_;
    Ptr<Stmt> handler_;
};

// The value a catch clause binds: the caught error with its location.
class DatumException : public DatumMethod {
public:
    explicit DatumException(const Ptr<Stmt::X> &error) : error_(error) {}
    const Stmt::X &Error() const noexcept { return *error_; }

    std::string Text() const override { return error_->why(); }
    std::string BufText() const override { return error_->why(); }
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumException(error_); }
    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    static const char *StaticTypeName() noexcept { return "exception"; }

private:
    Ptr<Stmt::X> error_;
};
