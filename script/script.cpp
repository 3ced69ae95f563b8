#include "script/script.h"

#include <new>
#include <utility>

#include "core/str_printf.h"
#include "script/script_parse.h"

namespace {

// One parser and scanner per thread, made on first use and kept.
struct ThreadCompiler {
    ScriptScan scanner;
    ScriptParse parser;
    bool busy = false;
};

ThreadCompiler &Compiler() {
    thread_local ThreadCompiler compiler;
    return compiler;
}

Stmt::Loc ScannerLoc(const ScriptScan &scanner) {
    return {static_cast<uint32_t>(scanner.Line()), scanner.Position()};
}

// Script runs active on this thread: a script run from a built-in of
// another (a posting that fires a trigger) runs inside that one.
thread_local int tRunning = 0;

// An error from outside the statement layer, at the statement that ran.
[[noreturn]] void RaiseAt(const Stmt &stmt, const std::string &text) { throw Stmt::X(text, stmt.GetLoc()); }

}  // namespace

void Script::Compile(Script &script, ScriptFnTbl &functions, std::istream &source) {
    ThreadCompiler &c = Compiler();
    // A built-in that compiles while this thread is compiling would reset
    // the scanner under the running parse.
    if (c.busy)
        VTHROW(xmsg("A script cannot be compiled while another compilation runs on the same thread."));
    struct Busy {
        bool &flag;
        explicit Busy(bool &f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(c.busy);

    c.scanner.SetInput(&source);
    c.parser.Reset();
    script.statements_ = Ptr<StmtList>(new StmtList());
    try {
        c.parser.ParseInto(*script.statements_, functions, c.scanner);
    } catch (const Stmt::X &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const xalloc &) {
        throw;
    } catch (const xmsg &x) {
        throw Stmt::X(x.why(), ScannerLoc(c.scanner));
    } catch (...) {
        throw Stmt::X("Compilation failed: " + ForeignExceptionText(), ScannerLoc(c.scanner));
    }
}

bool Script::Execute(const Script &script, ScriptExprContext &context, Datum &result) {
    if (!script.statements_)
        VTHROW(xmsg("The script was never compiled."));
    context.SetCurrentStmt(nullptr);
    struct Running {
        Running() { ++tRunning; }
        ~Running() { --tRunning; }
    } running;
    try {
        return RunStmtList(*script.statements_, context, result);
    } catch (const Stmt::X &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const xalloc &) {
        throw;
    } catch (const ScriptDepthError &x) {
        // Inside another script's run it travels on unlocated, so it
        // reaches the outermost script as one message.
        if (tRunning > 1)
            throw;
        if (const Stmt *current = context.GetCurrentStmt())
            RaiseAt(*current, x.why());
        throw;
    } catch (const xmsg &x) {
        if (const Stmt *current = context.GetCurrentStmt())
            RaiseAt(*current, x.why());
        throw;
    } catch (...) {
        if (const Stmt *current = context.GetCurrentStmt())
            RaiseAt(*current, "Script failed: " + ForeignExceptionText());
        throw;
    }
}

bool RunStmtList(const StmtList &list, ScriptExprContext &context, Datum &result) {
    for (const Ptr<Stmt> &stmt : list)
        if (ExecuteStmt(*stmt, context, result))
            return true;
    return false;
}

const DatumBool &RequireBool(const Datum &value, const char *contextText) {
    const Datum &letter = value.Letter();
    if (letter.IsA<DatumBool>())
        return static_cast<const DatumBool &>(letter);
    VTHROW(xmsg(StrPrintf("The condition of %s must be a %s, not a %s.", contextText, DatumBool::StaticTypeName(),
                          value.TypeName())));
}

namespace {
// A condition that is no comparison the nodes decide: its value.
[[gnu::noinline]] bool ConditionValue(const Ptr<Expr> &cond, ScriptExprContext &context, const char *contextText) {
    if (const SubExpr *node = cond->Node().Get())
        if (const Datum *value = node->Peek(context))
            return RequireBool(*value, contextText).Value();
    return RequireBool(EvalSubExpr(*cond, context), contextText).Value();
}

inline bool NodeCondition(const StmtCondition &cond, ScriptExprContext &context, const char *contextText) {
    bool truth;
    if (const SubExpr *node = cond.Holder()->Node().Get(); node && node->EvaluateTruth(context, truth))
        return truth;
    return ConditionValue(cond.Holder(), context, contextText);
}

// A quick comparison its quick path did not decide: out of line, so that
// the loops around the quick path keep their values in registers.
[[gnu::noinline]] bool SlowCondition(const StmtCondition &cond, ScriptExprContext &context, const char *contextText) {
    return NodeCondition(cond, context, contextText);
}

inline bool Condition(const StmtCondition &cond, ScriptExprContext &context, const char *contextText) {
    if (!cond.IsQuick())
        return NodeCondition(cond, context, contextText);
    bool truth;
    if (cond.QuickTruth(context, truth))
        return truth;
    return SlowCondition(cond, context, contextText);
}
}  // namespace

StmtCondition::StmtCondition(Ptr<Expr> expr) : expr_(expr) {
    if (expr_ && expr_->Node())
        compare_ = expr_->Node()->ConstantComparison(name_, constant_);
    less_ = compare_ == &SubExpr::LessCompare;
}

bool StmtExpr::Execute(ScriptExprContext &context, Datum &) const {
    EvalSubExpr(*expr_, context);
    return false;
}

StmtAssign::StmtAssign(Loc loc, std::string name, Ptr<Expr> expr)
    : Stmt(loc), name_(std::move(name)), cell_(name_), expr_(expr) {
    if (const SubExpr *node = expr_->Node().Get())
        if (const SubExpr *target = node->NumberUpdateTarget())
            if (static_cast<const ExprId *>(target)->Key() == FoldedName(name_)) {
                updatesItself_ = true;
                TakeLinks(*node);
            }
}

void StmtAssign::Link::Take(const SubExpr::UpdateLink &link) {
    static_cast<SubExpr::UpdateLink &>(*this) = link;
    kind = step == &SubExpr::AddStep ? Kind::kAdd : step == &SubExpr::SubtractStep ? Kind::kSubtract : Kind::kOther;
}

void StmtAssign::TakeLinks(const SubExpr &node) {
    SubExpr::UpdateLink last, first;
    const SubExpr *left = node.LinkOf(last);
    if (!left)
        return;
    last_.Take(last);
    adds_ = left->GetShape() == SubExpr::Shape::kId && last_.kind == Link::Kind::kAdd && !last_.operand;
    if (left->GetShape() == SubExpr::Shape::kId)
        return;
    // The chain before the last link: its own last link runs here too
    // when it has one, what lies before that through the tree.
    const SubExpr *inner = left->LinkOf(first);
    if (!inner) {
        inner_ = left;
        return;
    }
    first_.Take(first);
    if (inner->GetShape() != SubExpr::Shape::kId)
        inner_ = inner;
}

bool StmtAssign::Execute(ScriptExprContext &context, Datum &) const {
    // A value that is plainly a number (i++, s = s + i) goes into the
    // variable without an envelope of its own.
    // The variable's number is read where it is stored (what the name on
    // the left side reads) and updated there: mostly a number that nobody
    // else shares, which changes in place.
    if (updatesItself_)
        if (Datum *target = cell_.In(context.GetSymTbl()).Visible())
            if (double *stored = target->LoneNumber()) {
                if (adds_) {
                    *stored += last_.constant;
                    return false;
                }
                const SubExpr::NumberResult result = Updated(context, *stored);
                if (!result.ok)
                    return AssignValue(context);
                *stored = result.value;
                return false;
            }
    return UpdateShared(context);
}

bool StmtAssign::UpdateShared(ScriptExprContext &context) const {
    if (updatesItself_)
        if (Datum *target = cell_.In(context.GetSymTbl()).Visible(); target && IsNumberValue(*target))
            if (const SubExpr::NumberResult result = Updated(context, NumberOf(*target)); result.ok) {
                target->SetNumber(result.value);
                return false;
            }
    return AssignValue(context);
}

bool StmtAssign::AssignValue(ScriptExprContext &context) const {
    const SubExpr *node = expr_->Node().Get();
    double number;
    ScriptSymTbl &symbols = context.GetSymTbl();
    if (node && node->IsNumeric() && OperandNumber(*node, context, number)) {
        ScriptSymTbl::Cell &cell = cell_.In(symbols);
        if (Datum *target = cell.Visible())
            target->SetNumber(number);
        else
            symbols.AssignNumber(cell, name_, number);
        return false;
    }
    // A stored value (s = "beta", a = b) is shared as it stands.
    if (const Datum *stored = node ? node->Peek(context) : nullptr) {
        symbols.Assign(cell_.In(symbols), name_, *stored);
        return false;
    }
    const Datum value = EvalSubExpr(*expr_, context);
    ScriptSymTbl::Cell &cell = cell_.In(symbols);
    // A number (s = s + f(i)) goes into the variable's own letter.
    if (IsNumberValue(value))
        if (Datum *target = cell.Visible()) {
            target->SetNumber(NumberOf(value));
            return false;
        }
    symbols.Assign(cell, name_, value);
    return false;
}

bool StmtVarDef::Execute(ScriptExprContext &context, Datum &) const {
    ScriptSymTbl &symbols = context.GetSymTbl();
    Datum value = EvalSubExpr(*init_, context);
    symbols.Define(cell_.In(symbols), name_, std::move(value));
    return false;
}

const SubExpr *StmtReturn::NumberTree() const noexcept {
    const SubExpr *node = expr_->Node().Get();
    return node && node->GetShape() == SubExpr::Shape::kOther && node->IsNumeric() ? node : nullptr;
}

bool StmtReturn::Execute(ScriptExprContext &context, Datum &result) const {
    // The tree is evaluated here rather than through EvalSubExpr (which
    // raises for a holder without one): a return ends every function call.
    const SubExpr *node = expr_->Node().Get();
    if (!node) {
        EvalSubExpr(result, *expr_, context);
        return true;
    }
    try {
        // A number goes straight into the result, with no value in between.
        double number;
        if (node->GetShape() == SubExpr::Shape::kOther && node->IsNumeric() && node->EvaluateNumber(context, number))
            result.SetNumber(number);
        else if (const Datum *stored = PeekOperand(*node, context))
            result = *stored;
        else
            result = node->Evaluate(context);
    } catch (const std::bad_cast &) {
        RaiseOperandMismatch();
    }
    return true;
}

StmtCompound::StmtCompound(Loc loc, Ptr<StmtList> list) : Stmt(loc), list_(list) {
    needsScope_ = false;
    for (const Ptr<Stmt> &stmt : *list_)
        if (stmt->UsesScope())
            needsScope_ = true;
}

bool StmtCompound::Execute(ScriptExprContext &context, Datum &result) const {
    if (!needsScope_)
        return RunStmtList(*list_, context, result);
    ScriptSymTbl::Scope scope(context.GetSymTbl());
    return RunStmtList(*list_, context, result);
}

bool StmtIf::Execute(ScriptExprContext &context, Datum &result) const {
    if (Condition(cond_, context, "if"))
        return ExecuteStmt(*then_, context, result);
    return ExecuteStmt(*else_, context, result);
}

bool StmtWhile::Execute(ScriptExprContext &context, Datum &result) const {
    const StmtList *plain = body_->PlainList();
    while (Condition(cond_, context, "while"))
        if (ExecuteBody(*body_, plain, context, result))
            return true;
    return false;
}

bool StmtDo::Execute(ScriptExprContext &context, Datum &result) const {
    do
        if (ExecuteStmt(*body_, context, result))
            return true;
    while (Condition(cond_, context, "do ... while"));
    return false;
}

bool StmtFor::Execute(ScriptExprContext &context, Datum &result) const {
    Datum ignored;
    ExecuteStmt(*init_, context, ignored);
    const StmtList *plain = body_->PlainList();
    while (Condition(cond_, context, "for")) {
        if (ExecuteBody(*body_, plain, context, result))
            return true;
        ExecuteStmt(*step_, context, ignored);
    }
    return false;
}

bool StmtThrow::Execute(ScriptExprContext &context, Datum &) const {
    if (expr_) {
        // Thrown without a site: the text is the script's own message.
        throw xmsg(EvalSubExpr(*expr_, context).Text());
    }
    const Stmt::X &pending = context.GetPendingX();
    if (pending.Empty())
        VTHROW(xmsg("throw without a value is only allowed inside a catch handler."));
    throw Stmt::X(pending);
}

bool StmtTry::Execute(ScriptExprContext &context, Datum &result) const {
    Stmt::X caught;
    try {
        return ExecuteStmt(*body_, context, result);
    } catch (const Stmt::X &x) {
        caught = x;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const xalloc &) {
        throw;
    } catch (const xmsg &x) {
        const Stmt *current = context.GetCurrentStmt();
        if (!current)
            VTHROW(xmsg("Internal error: an error was caught with no statement running."));
        caught = Stmt::X(x.why(), current->GetLoc());
    } catch (...) {
        const Stmt *current = context.GetCurrentStmt();
        if (!current)
            VTHROW(xmsg("Internal error: an error was caught with no statement running."));
        caught = Stmt::X(ForeignExceptionText(), current->GetLoc());
    }
    // The guard keeps the error an outer handler is handling and puts it
    // back when this handler ends.
    ScriptExprContext::ClearCurrentX guard(context);
    context.GetPendingX() = caught;
    ScriptSymTbl::Scope scope(context.GetSymTbl());
    if (!name_.empty())
        context.GetSymTbl().Define(name_, MakeDatum<DatumException>(Ptr<Stmt::X>(new Stmt::X(caught))));
    return ExecuteStmt(*handler_, context, result);
}

namespace {

void ExceptionPosition(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(static_cast<const DatumException &>(self).Error().Position());
}
void ExceptionLine(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(static_cast<const DatumException &>(self).Error().Line());
}
void ExceptionMessage(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(static_cast<const DatumException &>(self).Error().why());
}

// Sorted by name ignoring case.
constexpr MethodEntry kExceptionMethods[] = {
    {"line", &ExceptionLine},
    {"message", &ExceptionMessage},
    {"position", &ExceptionPosition},
};

}  // namespace

Datum DatumException::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kExceptionMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}
