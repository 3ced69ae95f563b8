#include "script/script_context.h"

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <typeinfo>

#include "core/str_printf.h"
#include "script/script.h"

namespace {

// Set once at start-up by the runtime library; null finders know nothing.
BuiltinFinder gStdFunctions = nullptr;
BuiltinFinder gStdConstructors = nullptr;
BuiltinFinder gCommonFunctions = nullptr;
BuiltinFinder gCommonConstructors = nullptr;
BuiltinFinder gVdbFunctions = nullptr;

BuiltinFunction Ask(BuiltinFinder finder, std::string_view name) { return finder ? finder(name) : nullptr; }

// CompareIgnoreCase(a, b) == 0, for every variable look-up: the bytes are
// compared first and folded only where they differ, since a script mostly
// spells a name alike wherever it uses it.
bool SameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb && FoldUpperAscii(ca) != FoldUpperAscii(cb))
            return false;
    }
    return true;
}

// Datum::IsUndefined for every variable read: type_info equality falls
// back to comparing names whenever the types differ, so the usual value
// classes are recognised by the address of their type_info first.
bool IsUndefinedValue(const Datum &value) {
    const std::type_info &type = typeid(value.Letter());
    if (&type == &typeid(DatumNumber) || &type == &typeid(DatumString) || &type == &typeid(DatumBool) ||
        &type == &typeid(DatumNull))
        return false;
    return value.IsUndefined();
}

// Script function calls active on this thread, nested scripts included,
// and where the native stack stood when the outermost one began.
thread_local int tCallDepth = 0;
thread_local uintptr_t tStackBase = 0;

// How much native stack the calls of one thread may take: half of the
// thread's stack. The count of calls alone does not bound it, since each
// call may also nest statements and expressions up to the parser's limits.
size_t StackBudget() {
    thread_local const size_t budget = [] {
        size_t size = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            if (pthread_attr_getstack(&attr, &addr, &size) != 0)
                size = 0;
            pthread_attr_destroy(&attr);
        }
        if (size == 0)
            size = 1024 * 1024;  // unknown: assume a small stack
        return size / 2;
    }();
    return budget;
}

}  // namespace

CallDepthGuard::CallDepthGuard(const std::string &name) {
    if (tCallDepth >= ScriptFn::kMaxCallDepth)
        VTHROW(ScriptDepthError(StrPrintf("Too many nested function calls (more than %d) when calling %s; "
                                          "is the recursion endless?",
                                          ScriptFn::kMaxCallDepth, name.c_str())));
    char here;
    uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    if (tCallDepth == 0)
        tStackBase = at;
    else if (tStackBase > at && tStackBase - at > StackBudget())
        VTHROW(ScriptDepthError("Script nested too deeply: its function calls and the statements and expressions "
                                "inside them need more stack than the program has, when calling " +
                                name));
    ++tCallDepth;
}

CallDepthGuard::~CallDepthGuard() { --tCallDepth; }

BuiltinFunction ExprStdContext::FindFunction(std::string_view name) const { return Ask(gStdFunctions, name); }

BuiltinFunction ExprStdContext::FindConstructor(std::string_view name) const {
    return Ask(gStdConstructors, name);
}

const Datum *ExprStdContext::FindVariableValue(std::string_view name) const {
    // Built once per thread: letters are shared without atomic counts.
    thread_local const Datum kTrue = MakeBool(true);
    thread_local const Datum kFalse = MakeBool(false);
    thread_local const Datum kPi = MakeNumber(std::numbers::pi);
    thread_local const Datum kE = MakeNumber(std::numbers::e);
    if (SameName(name, kNullName))
        return &SharedNull();
    if (SameName(name, kTrueName))
        return &kTrue;
    if (SameName(name, kFalseName))
        return &kFalse;
    if (SameName(name, kPiName))
        return &kPi;
    if (SameName(name, kEName))
        return &kE;
    return nullptr;
}

void ExprStdContext::LookupVariable(Datum &result, std::string_view name) const {
    if (const Datum *value = ExprStdContext::FindVariableValue(name))
        result = *value;
    else
        result = Datum();
}

void ExprStdContext::SetFinders(BuiltinFinder functions, BuiltinFinder constructors) noexcept {
    gStdFunctions = functions;
    gStdConstructors = constructors;
}

// --- scopes ---------------------------------------------------------------

void ScriptSymTbl::PushScope() { scopes_.emplace_back(); }

void ScriptSymTbl::PushScope(const Ptr<URLArgList> &scope) { scopes_.emplace_back(scope); }

namespace {
ScriptSymTbl::ScopeCloseHook gScopeCloseHook = nullptr;
}  // namespace

void ScriptSymTbl::SetScopeCloseHook(ScopeCloseHook hook) noexcept { gScopeCloseHook = hook; }

ScriptSymTbl::~ScriptSymTbl() {
    while (!scopes_.empty())
        PopScope();
}

void ScriptSymTbl::PopScope() noexcept {
    if (scopes_.empty())
        return;
    std::optional<Ptr<URLArgList>> &innermost = scopes_.back();
    if (innermost && (*innermost).UseCount() > 1 && gScopeCloseHook)
        gScopeCloseHook(**innermost);
    if (innermost && (*innermost).UseCount() == 1 && spare_.size() < kMaxSpare) {
        try {
            KeepNodes((*innermost)->Entries());
            (*innermost)->Entries().clear();
            spare_.push_back(*innermost);
        } catch (...) {
            // Only the reuse is lost.
        }
    }
    scopes_.pop_back();
}

void ScriptSymTbl::KeepNodes(URLArgList::Map &entries) {
    while (!entries.empty() && spareNodes_.size() < kMaxSpareNodes) {
        const Ptr<NamedArgValue> &holder = entries.begin()->second;
        // Only a holder that nobody else shares may take a new variable.
        if (!holder || holder.UseCount() != 1 || typeid(*holder) != typeid(URLArgValue)) {
            entries.erase(entries.begin());
            continue;
        }
        // The old value goes now: it may be an object that holds a
        // database cursor or a file.
        static_cast<URLArgValue &>(*holder).SetValue(SharedNull());
        spareNodes_.push_back(entries.extract(entries.begin()));
    }
}

const Ptr<URLArgList> &ScriptSymTbl::InnermostScope() {
    if (scopes_.empty())
        VTHROW(xmsg("No variable scope is open."));
    std::optional<Ptr<URLArgList>> &innermost = scopes_.back();
    if (!innermost)
        innermost.emplace(new URLArgList());
    return *innermost;
}

void ScriptSymTbl::Define(const std::string &name, const Datum &value) {
    if (scopes_.empty())
        VTHROW(xmsg("Cannot define a variable: no scope is open."));
    std::optional<Ptr<URLArgList>> &innermost = scopes_.back();
    if (!innermost) {
        if (spare_.empty()) {
            innermost.emplace(new URLArgList());
        } else {
            innermost.emplace(spare_.back());
            spare_.pop_back();
        }
    }
    auto &entries = (*innermost)->Entries();
    auto it = entries.lower_bound(name);
    if (it != entries.end() && SameName(it->first, name))
        VTHROW(xmsg("Variable already defined in this block: " + name));
    if (!spareNodes_.empty()) {
        // A node of a closed scope: its map node, holder and count block
        // are reused instead of three new allocations.
        URLArgList::Map::node_type node = std::move(spareNodes_.back());
        spareNodes_.pop_back();
        node.key() = name;
        static_cast<URLArgValue &>(*node.mapped()).SetValue(value);
        entries.insert(it, std::move(node));
        return;
    }
    // The holder is made first: an empty handle would cost a count block.
    entries.emplace_hint(it, name, Ptr<NamedArgValue>(new URLArgValue(value)));
}

void ScriptSymTbl::Assign(const std::string &name, const Datum &value) {
    URLArgValue *holder = Find(name);
    if (!holder)
        VTHROW(xmsg("Assignment to an undefined variable: " + name));
    holder->SetValue(value);
}

void ScriptSymTbl::AssignNumber(const std::string &name, double value) {
    URLArgValue *holder = Find(name);
    if (!holder)
        VTHROW(xmsg("Assignment to an undefined variable: " + name));
    holder->SetNumber(value);
}

namespace {

// The entry of a name in one scope, or null. Scopes hold few variables, and
// for a handful of entries a scan that rejects by length is cheaper than the
// ordered search; both find the same entry, since names are unique in a
// scope under the same case folding.
const Ptr<NamedArgValue> *FindInScope(const URLArgList &list, std::string_view name) {
    const URLArgList::Map &entries = list.Entries();
    if (entries.size() <= 8) {
        for (const auto &[key, holder] : entries)
            if (SameName(key, name))
                return &holder;
        return nullptr;
    }
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

}  // namespace

URLArgValue *ScriptSymTbl::Find(std::string_view name) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
        if (!*scope)
            continue;
        const Ptr<NamedArgValue> *entry = FindInScope(***scope, name);
        if (!entry)
            continue;
        // The holder's own conversion spares a cast on this hot path; the
        // checked one reports a holder of another kind.
        if (NamedArgValue *holder = entry->Get())
            if (URLArgValue *value = holder->AsURLArgValue())
                return value;
        return &AsURLArgValue(*entry);
    }
    return nullptr;
}

Datum ScriptSymTbl::Get(std::string_view name) const {
    URLArgValue *holder = Find(name);
    return holder ? holder->GetValue() : Datum();
}

// --- script functions -------------------------------------------------------

void ScriptFn::Invoke(Datum &result, ScriptExprContext &context, ExprFnArgList &args) const {
    CallDepthGuard depth(name_);
    ScriptSymTbl &symbols = context.GetSymTbl();
    ScriptSymTbl::Scope scope(symbols);
    Datum value = SharedNull();
    const std::vector<std::string> &params = *params_;
    for (size_t i = 0; i < params.size(); ++i)
        symbols.Define(params[i], i < args.size() ? args[i] : SharedNull());
    // The statement that made the call is the current one again once the
    // call is over: an error later in that statement is located there, not
    // at the last statement the function ran. A failure keeps the
    // function's statement, where it went wrong.
    const Stmt *caller = context.GetCurrentStmt();
    RunStmtList(*body_, context, value);
    context.SetCurrentStmt(caller);
    result = value;
}

void ScriptFnTbl::Add(const Ptr<ScriptFn> &fn) {
    // Two parameters of one name would make every call fail; refuse the
    // definition at compile time instead.
    std::set<std::string, StringILess> seen;
    for (const std::string &p : fn->Params())
        if (!seen.insert(p).second)
            VTHROW(xmsg("Function " + fn->Name() + " has two parameters named " + p));
    if (!map_.emplace(fn->Name(), fn).second)
        VTHROW(xmsg("Function defined twice: " + fn->Name()));
    lastFn_ = nullptr;
}

const ScriptFn *ScriptFnTbl::Find(std::string_view name) const {
    if (lastFn_ && name == lastName_)
        return lastFn_;
    auto it = map_.find(name);
    if (it == map_.end())
        return nullptr;
    lastName_.assign(name);
    lastFn_ = it->second.Get();
    return lastFn_;
}

// --- contexts ---------------------------------------------------------------

ScriptExprContext::ScriptExprContext(Ptr<ScriptSymTbl> symbols, Ptr<ScriptFnTbl> functions)
    : symbols_(symbols), functions_(functions), pending_(new Stmt::X()) {
    if (symbols_->Size() == 0)
        symbols_->PushScope();
}

BuiltinFunction ScriptExprContext::FindFunction(std::string_view name) const {
    if (functions_->Find(name))
        return &CallScriptFunction;
    return ExprStdContext::FindFunction(name);
}

void ScriptExprContext::LookupVariable(Datum &result, std::string_view name) const {
    if (const Datum *value = ScriptExprContext::FindVariableValue(name))
        result = *value;
    else
        result = Datum();
}

const Datum *ScriptExprContext::FindVariableValue(std::string_view name) const {
    if (URLArgValue *holder = symbols_->Find(name)) {
        if (!IsUndefinedValue(holder->GetValue()))
            return &holder->GetValue();
    }
    return ExprStdContext::FindVariableValue(name);
}

void ScriptExprContext::CallFunction(Datum &result, const ScriptFnTbl &table, ScriptExprContext &context,
                                     ExprFnArgList &args) {
    const ScriptFn *fn = table.Find(args.Name());
    if (!fn)
        VTHROW(xmsg("The script no longer defines the function " + args.Name()));
    fn->Invoke(result, context, args);
}

ScriptExprContext::ClearCurrentX::ClearCurrentX(ScriptExprContext &context)
    : context_(context), saved_(context.GetPendingX()) {}

ScriptExprContext::ClearCurrentX::~ClearCurrentX() { context_.GetPendingX() = saved_; }

void CallScriptFunction(Datum &result, ExprContext &context, ExprFnArgList &args) {
    ScriptExprContext *script = context.AsScriptContext();
    if (!script)
        throw std::bad_cast();
    ScriptExprContext::CallFunction(result, *script->GetFnTbl(), *script, args);
}

namespace {
Ptr<ScriptSymTbl> SymTblOver(const Ptr<URLArgList> &variables) {
    Ptr<ScriptSymTbl> table(new ScriptSymTbl());
    table->PushScope(variables);
    return table;
}
}  // namespace

CommonScriptExprContext::CommonScriptExprContext(const Ptr<URLArgList> &variables)
    : ScriptExprContext(SymTblOver(variables), Ptr<ScriptFnTbl>(new ScriptFnTbl())) {}

BuiltinFunction CommonScriptExprContext::FindFunction(std::string_view name) const {
    if (BuiltinFunction fn = Ask(gCommonFunctions, name))
        return fn;
    return ScriptExprContext::FindFunction(name);
}

BuiltinFunction CommonScriptExprContext::FindConstructor(std::string_view name) const {
    if (BuiltinFunction fn = Ask(gCommonConstructors, name))
        return fn;
    return ScriptExprContext::FindConstructor(name);
}

void CommonScriptExprContext::SetFinders(BuiltinFinder functions, BuiltinFinder constructors) noexcept {
    gCommonFunctions = functions;
    gCommonConstructors = constructors;
}

BuiltinFunction VdbContext::FindFunction(std::string_view name) const {
    if (BuiltinFunction fn = Ask(gVdbFunctions, name))
        return fn;
    return CommonScriptExprContext::FindFunction(name);
}

void VdbContext::SetFinder(BuiltinFinder functions) noexcept { gVdbFunctions = functions; }
