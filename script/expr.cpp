#include "script/expr.h"

#include <algorithm>
#include <new>
#include <span>
#include <typeinfo>

#include "core/describe_exception.h"
#include "core/str_printf.h"
#include "core/string_less.h"
#include "script/script.h"
#include "script/script_context.h"

namespace {
thread_local uint64_t tContextSerial = 0;
}  // namespace

const Datum &SharedNull() {
    thread_local const Datum kNull = MakeNull();
    return kNull;
}

const Datum &SharedBool(bool value) {
    thread_local const Datum kTrue = MakeBool(true);
    thread_local const Datum kFalse = MakeBool(false);
    return value ? kTrue : kFalse;
}

ExprConstant::ExprConstant(const Datum &value) : value_(value) {
    pure_ = true;
    shape_ = Shape::kConstant;
    if (value_.IsA<DatumNumber>()) {
        numeric_ = true;
        number_ = AsDatumFloat(value_).Value();
    }
}

VariableCell ExprId::noCell_;

const Datum *ExprId::Find(ExprContext &context) const {
    if (cellSerial_ != context.Serial()) {
        VariableCell *cell = context.FindVariableCell(key_);
        cell_ = cell ? cell : &noCell_;
        cellSerial_ = context.Serial();
    }
    if (cell_ == &noCell_)
        return context.FindVariableValue(name_);
    if (const Datum *value = cell_->Visible(); value && !IsUndefinedValue(*value))
        return value;
    return context.FindCellValue(*cell_, name_);
}

SubExpr::NumberResult ExprId::SearchNumber(ExprContext &context) const {
    // A visible value of one of the usual classes needs no further search:
    // it is no undefined value.
    const Datum *found = cellSerial_ == context.Serial() ? cell_->Visible() : nullptr;
    if (found) {
        const Datum::Kind kind = found->LetterKind();
        if (kind == Datum::Kind::kNumber)
            return {static_cast<const DatumNumber &>(found->Letter()).Value(), true};
        if (kind != Datum::Kind::kUnknown)
            return {0, false};
    }
    found = Find(context);
    if (!found || !found->IsA<DatumNumber>())
        return {0, false};
    return {static_cast<const DatumNumber &>(found->Letter()).Value(), true};
}

const Datum *ExprId::Peek(ExprContext &context) const {
    if (cellSerial_ == context.Serial())
        if (const Datum *value = cell_->Visible(); value && value->LetterKind() != Datum::Kind::kUnknown)
            return value;
    return Find(context);
}

Datum JoinTexts(Datum &owned, const Datum &left, const Datum &right) {
    const std::string &tail = TextOf(right);
    if (&left == &owned)
        if (std::string *text = owned.LoneText()) {
            text->append(tail);
            Datum result;
            result.ExchangeLetters(owned);
            return result;
        }
    return MakeDatum<DatumString>(std::string_view(TextOf(left)), std::string_view(tail));
}

ExprContext::ExprContext() noexcept : serial_(++tContextSerial) {}
ExprContext::~ExprContext() = default;
BuiltinFunction ExprContext::FindFunction(std::string_view) const { return nullptr; }
BuiltinFunction ExprContext::FindConstructor(std::string_view) const { return nullptr; }
void ExprContext::LookupVariable(Datum &result, std::string_view) const { result = Datum(); }
const Datum *ExprContext::FindVariableValue(std::string_view) const { return nullptr; }
VariableCell *ExprContext::FindVariableCell(std::string_view) const { return nullptr; }
const Datum *ExprContext::FindCellValue(VariableCell &, std::string_view name) const {
    return FindVariableValue(name);
}

std::string FoldedName(std::string_view name) {
    std::string key(name);
    for (char &c : key)
        c = static_cast<char>(FoldUpperAscii(static_cast<unsigned char>(c)));
    return key;
}

std::string Stmt::X::Describe() const { return StrPrintf("Line %u: %s", loc_.line, why().c_str()); }

Datum DatumFormat::operator()(const Datum &a, const Datum &b) const {
    const DatumString &format = AsDatumString(b);
    return MakeString(a.FormatText(format.Value().c_str()));
}

Datum ExprId::Evaluate(ExprContext &context) const {
    if (const Datum *found = Find(context))
        return *found;
    Datum value;
    context.LookupVariable(value, name_);
    if (value.IsUndefined())
        VTHROW(xmsg("Unknown variable or constant: " + name_));
    return value;
}

namespace {

// "a number", "an exception": type names as a sentence reads them.
std::string WithArticle(const char *typeName) {
    const char first = typeName[0];
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return std::string(vowel ? "an " : "a ") + typeName;
}

// The left side of and/or decides alone, so it must be a boolean before
// the right side is even evaluated.
const DatumBool &LeftBool(const char *op, const Datum &left) {
    if (!left.IsA<DatumBool>())
        VTHROW(xmsg(StrPrintf("Type mismatch: the left side of %s must be %s, not %s.", op,
                              WithArticle(DatumBool::StaticTypeName()).c_str(),
                              WithArticle(left.TypeName()).c_str())));
    return static_cast<const DatumBool &>(left.Letter());
}

}  // namespace

void RaiseTypeMismatch(const char *op, const Datum &operand) {
    VTHROW(xmsg(StrPrintf("Type mismatch: the operator %s cannot take %s.", op,
                          WithArticle(operand.TypeName()).c_str())));
}

void RaiseTypeMismatch(const char *op, const Datum &left, const Datum &right) {
    VTHROW(xmsg(StrPrintf("Type mismatch: the operator %s cannot take %s and %s.", op,
                          WithArticle(left.TypeName()).c_str(), WithArticle(right.TypeName()).c_str())));
}

Datum ExprLogicalAnd::Evaluate(ExprContext &context) const {
    Datum left = left_->Evaluate(context);
    if (!LeftBool("&&", left).Value())
        return left;
    Datum right = right_->Evaluate(context);
    try {
        return left.LogicalAnd(right);
    } catch (const std::bad_cast &) {
        RaiseTypeMismatch("&&", left, right);
    }
}

Datum ExprLogicalOr::Evaluate(ExprContext &context) const {
    Datum left = left_->Evaluate(context);
    if (LeftBool("||", left).Value())
        return left;
    Datum right = right_->Evaluate(context);
    try {
        return left.LogicalOr(right);
    } catch (const std::bad_cast &) {
        RaiseTypeMismatch("||", left, right);
    }
}

void PrefixExceptionText(const std::string &contextText, xmsg &x) {
    // Script errors are read by the people who write scripts: the text
    // names the active calls, outermost first, and leaves out the C++ throw
    // site, which stays recorded in the exception for the trace.
    x.SetWhy(contextText + ": " + x.why());
}

std::string DescribeLiteral(const Datum &value) {
    if (!value.IsA<DatumString>())
        return std::string(value.TypeName()) + " " + value.Text();
    // Enough of the text to recognise it; a literal may be long.
    const std::string text = value.Text();
    return "string \"" + (text.size() > 20 ? text.substr(0, 20) + "..." : text) + "\"";
}

std::string ForeignExceptionText() {
    try {
        throw;
    } catch (const std::bad_cast &) {
        // A checked conversion of a value: the site would say nothing.
        return "Type mismatch: a value of another type was expected.";
    } catch (const std::exception &e) {
        return "Unexpected error (" + DescribeThrowSite() + "): " + e.what();
    } catch (...) {
        return "Unexpected error (" + DescribeThrowSite() + ")";
    }
}

namespace {

// Runs one call with the error handling of function and method calls: an
// xmsg gets the call's name in front and travels on as the same object;
// exhausted memory passes untouched; anything else becomes an xmsg.
// A located script error that comes back through a built-in belongs to
// another script (a posting that fired a trigger): it travels on as a plain
// xmsg carrying that location in its text, so this script's statement
// location is attached too. Script functions of this script keep theirs
// (a rethrow keeps the location of the error it rethrows).
template <class Prefix, class Call>
Datum GuardedCall(Prefix &&prefix, const std::string &name, bool sameScript, Call &&call) {
    try {
        return call();
    } catch (const ScriptDepthError &) {
        throw;
    } catch (Stmt::X &x) {
        if (!sameScript)
            VTHROW(xmsg(std::string(prefix()) + name + ": " + x.Describe()));
        PrefixExceptionText(std::string(prefix()) + name, x);
        throw;
    } catch (const xalloc &) {
        throw;  // out of memory passes untouched, as std::bad_alloc does
    } catch (xmsg &x) {
        PrefixExceptionText(std::string(prefix()) + name, x);
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
        VTHROW(xmsg(std::string(prefix()) + name + ": " + ForeignExceptionText()));
    }
}

// Lends a call's argument list a buffer of an earlier call, and takes it
// back emptied when the call ends: a vector per call is an allocation.
class PooledArgs {
public:
    explicit PooledArgs(ExprFnArgList &args, size_t count) : args_(args) {
        std::vector<std::vector<Datum>> &pool = Pool();
        if (count > 0 && !pool.empty()) {
            Values().swap(pool.back());
            pool.pop_back();
        }
    }
    PooledArgs(const PooledArgs &) = delete;
    PooledArgs &operator=(const PooledArgs &) = delete;
    ~PooledArgs() {
        std::vector<std::vector<Datum>> &pool = Pool();
        if (args_.capacity() == 0 || pool.size() >= kMaxPooled)
            return;
        args_.clear();
        try {
            pool.emplace_back();
            pool.back().swap(Values());
        } catch (...) {
            // Only the reuse is lost.
        }
    }

private:
    static constexpr size_t kMaxPooled = 64;
    static std::vector<std::vector<Datum>> &Pool() {
        thread_local std::vector<std::vector<Datum>> pool;
        return pool;
    }
    std::vector<Datum> &Values() { return args_; }

    ExprFnArgList &args_;
};

// The evaluated arguments of a call of a script function, on the native
// stack: each value is built in its slot and the callee's parameters take
// it over, with no list, no copy of the name and no count traffic.
class ArgFrame {
public:
    static constexpr size_t kMaxValues = 8;

    ArgFrame() noexcept : end_(Base()) {}
    ArgFrame(const ArgFrame &) = delete;
    ArgFrame &operator=(const ArgFrame &) = delete;
    ~ArgFrame() {
        Datum *const base = Base();
        while (end_ != base)
            (--end_)->Datum::~Datum();  // each slot holds exactly a Datum
    }

    void Evaluate(const SubExprList &nodes, ExprContext &context) {
        for (const Ptr<SubExpr> &node : nodes) {
            new (end_) Datum(EvaluateNode(*node, context));
            ++end_;
        }
    }
    std::span<Datum> Values() noexcept { return {Base(), end_}; }
    // After a call whose parameters took every slot over: the slots hold
    // nothing left to release.
    void TakenOver() noexcept { end_ = Base(); }

private:
    Datum *Base() noexcept { return std::launder(reinterpret_cast<Datum *>(storage_)); }

    alignas(Datum) unsigned char storage_[kMaxValues * sizeof(Datum)];
    Datum *end_;  // past the last slot built
};

}  // namespace

Datum ExprFunctionBase::Evaluate(ExprContext &context) const {
    // A script function this context resolved before runs at once. Every
    // argument is evaluated before the first parameter is bound: an
    // argument may name a variable a parameter is about to hide.
    if (directFn_ && cachedSerial_ == context.Serial()) {
        ScriptExprContext &script = *context.AsScriptContext();
        if (argsPure_) {
            // Arguments that run no script code are built where the
            // parameters' bindings go.
            ScriptSymTbl::ArgSlots slots(script.GetSymTbl(), slotsNeeded_);
            for (const Ptr<SubExpr> &node : *args_)
                slots.Build([&] { return EvaluateNode(*node, context); });
            return GuardedCall([this] { return PrefixText(); }, name_, true,
                               [&]() { return directFn_->CallHere(script, slots); });
        }
        ArgFrame frame;
        frame.Evaluate(*args_, context);
        return GuardedCall([this] { return PrefixText(); }, name_, true,
                           [&]() {
                               Datum result = directFn_->CallHere(script, frame.Values());
                               if (bindsAll_)
                                   frame.TakenOver();
                               return result;
                           });
    }
    return ResolveAndCall(context);
}

Datum ExprFunctionBase::ResolveAndCall(ExprContext &context) const {
    if (!cached_ || cachedSerial_ != context.Serial()) {
        cached_ = Resolve(context, name_);
        cachedSerial_ = context.Serial();
        if (!cached_)
            VTHROW(xmsg(UnknownText() + name_));
        scriptFn_ = nullptr;
        directFn_ = nullptr;
        if (cached_ == &CallScriptFunction)
            if (ScriptExprContext *script = context.AsScriptContext())
                scriptFn_ = script->GetFnTbl()->Find(name_);
        if (scriptFn_ && args_->size() <= ArgFrame::kMaxValues) {
            directFn_ = scriptFn_;
            bindsAll_ = args_->size() <= scriptFn_->Params().size();
            slotsNeeded_ = std::max(args_->size(), scriptFn_->Params().size());
        }
    }
    if (directFn_)
        return Evaluate(context);
    ExprFnArgList args(name_, &context);
    PooledArgs buffer(args, args_->size());
    EvalArgList(args, *args_, context);
    BuiltinFunction fn = cached_;
    return GuardedCall([this] { return PrefixText(); }, name_, fn == &CallScriptFunction, [&]() {
        // Starts as null (a shared letter) rather than undefined: an empty
        // envelope costs an allocation on every call.
        Datum result = SharedNull();
        if (scriptFn_)
            result = scriptFn_->Call(*context.AsScriptContext(), args);
        else
            fn(result, context, args);
        return result;
    });
}

BuiltinFunction ExprFunction::Resolve(ExprContext &context, const std::string &name) const {
    return context.FindFunction(name);
}
const char *ExprFunction::UnknownText() const { return "Unknown function: "; }
const char *ExprFunction::PrefixText() const { return "in function "; }

BuiltinFunction ExprNew::Resolve(ExprContext &context, const std::string &name) const {
    return context.FindConstructor(name);
}
const char *ExprNew::UnknownText() const { return "Unknown object type: "; }
const char *ExprNew::PrefixText() const { return "in new "; }

Datum ExprMethod::Evaluate(ExprContext &context) const {
    ExprFnArgList args(name_, &context);
    PooledArgs buffer(args, args_->size());
    EvalArgList(args, *args_, context);
    // The object is evaluated outside the method's guard, as the arguments
    // are: a failing "new X(...)" as the object is no fault of the method.
    Datum object = object_->Evaluate(context);
    return GuardedCall([] { return "in method "; }, name_, false,
                       [&]() { return object.CallMethod(name_, args); });
}

void EvalArgList(ExprFnArgList &args, const SubExprList &nodes, ExprContext &context) {
    args.reserve(args.size() + nodes.size());
    for (const Ptr<SubExpr> &node : nodes) {
        Datum value = node->Evaluate(context);
        args.emplace_back();
        args.back().ExchangeLetters(value);
    }
}

Datum EvalSubExpr(const Expr &holder, ExprContext &context) {
    if (!holder.Node())
        VTHROW(xmsg("Internal error: an expression without a tree was evaluated."));
    try {
        return holder.Node()->Evaluate(context);
    } catch (const std::bad_cast &) {
        RaiseOperandMismatch();
    }
}

void RaiseOperandMismatch() { VTHROW(xmsg("Type mismatch: the operator does not apply to a value of this type.")); }
