#include "script/script_context.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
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

}  // namespace

// Half of the thread's stack. The count of calls alone does not bound it,
// since each call may also nest statements and expressions up to the
// parser's limits.
size_t CallDepthGuard::MeasureStackBudget() noexcept {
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
}

constinit thread_local int CallDepthGuard::depth_ = 0;
constinit thread_local uintptr_t CallDepthGuard::stackLimit_ = 0;
constinit thread_local size_t CallDepthGuard::stackBudget_ = 0;

void CallDepthGuard::RaiseTooManyCalls(const std::string &name) {
    VTHROW(ScriptDepthError(StrPrintf("Too many nested function calls (more than %d) when calling %s; "
                                      "is the recursion endless?",
                                      ScriptFn::kMaxCallDepth, name.c_str())));
}

void CallDepthGuard::RaiseStackExhausted(const std::string &name) {
    VTHROW(ScriptDepthError("Script nested too deeply: its function calls and the statements and expressions "
                            "inside them need more stack than the program has, when calling " +
                            name));
}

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

namespace {
std::atomic<uint64_t> gTableSerial{0};
// Room for the variables of a few nested calls before the stack first grows.
constexpr size_t kFirstBindings = 32;

// The entry of a name in one list, or null. Scopes hold few variables, and
// for a handful of entries a scan that rejects by length is cheaper than the
// ordered search; both find the same entry, since names are unique in a
// list under the same case folding.
const Ptr<NamedArgValue> *FindInList(const URLArgList &list, std::string_view name) {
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

// The holder of an entry of a list. The holder's own conversion spares a
// cast on this hot path; the checked one reports a holder of another kind.
URLArgValue &ListHolder(const Ptr<NamedArgValue> &entry) {
    if (NamedArgValue *holder = entry.Get())
        if (URLArgValue *value = holder->AsURLArgValue())
            return *value;
    return AsURLArgValue(entry);
}
}  // namespace

ScriptSymTbl::ScriptSymTbl() : serial_(++gTableSerial) { bindings_.Grow(kFirstBindings); }

namespace {
ScriptSymTbl::ScopeCloseHook gScopeCloseHook = nullptr;
}  // namespace

void ScriptSymTbl::SetScopeCloseHook(ScopeCloseHook hook) noexcept { gScopeCloseHook = hook; }

// The scopes still open close innermost first, as they would one by one.
ScriptSymTbl::~ScriptSymTbl() {
    while (!scopes_.empty())
        PopBindings();
    while (bindings_.Size() > 0)
        bindings_.PopBack();
}

void ScriptSymTbl::PushScope(const Ptr<URLArgList> &scope) {
    lists_.reserve(lists_.size() + 1);
    scopes_.push_back(ScopeMark{bindings_.Size(), true});
    lists_.push_back(ListScope{static_cast<uint32_t>(scopes_.size() - 1), scope});
    // The list may hide bindings below it: every name is searched again.
    ForgetVisible();
}

void ScriptSymTbl::ForgetVisible() noexcept {
    for (auto &[key, cell] : cells_) {
        cell.visible = nullptr;
        cell.guard = nullptr;
        cell.listHolder = nullptr;
    }
}

void ScriptSymTbl::PopBindings() noexcept {
    if (scopes_.empty())
        return;
    const ScopeMark mark = scopes_.back();
    if (mark.isList) {
        PopListScope();
        return;
    }
    // Bindings at a depth of at most this one lie beneath a list.
    const int64_t beneath = lists_.empty() ? -1 : static_cast<int64_t>(lists_.back().depth);
    Binding *const stack = bindings_.Base();
    for (uint32_t top = bindings_.Size(); top > mark.firstBinding;) {
        Binding &binding = stack[--top];
        Cell &cell = *binding.cell;
        cell.top = binding.shadowed;
        cell.guard = nullptr;
        // The binding it shadowed is visible again, unless a list lies
        // between the two: that one is searched for on the next look-up.
        Datum *visible = nullptr;
        if (binding.shadowed >= 0) {
            Binding &shadowed = stack[binding.shadowed];
            if (static_cast<int64_t>(shadowed.depth) > beneath)
                visible = &shadowed.value;
        }
        cell.visible = visible;
        bindings_.SetSize(top);
        binding.~Binding();
    }
    scopes_.pop_back();
}

void ScriptSymTbl::PopListScope() noexcept {
    const Ptr<URLArgList> &list = lists_.back().list;
    if (gScopeCloseHook && list.UseCount() > 1)
        gScopeCloseHook(*list);
    lists_.pop_back();
    scopes_.pop_back();
    ForgetVisible();
}

ScriptSymTbl::Cell &ScriptSymTbl::CellFor(std::string_view key) {
    auto it = cells_.find(std::string(key));
    if (it != cells_.end())
        return it->second;
    return cells_.emplace(std::string(key), Cell()).first->second;
}

void ScriptSymTbl::Define(Cell &cell, const std::string &name, const Datum &value) { DefineValue(cell, name, value); }

void ScriptSymTbl::Define(Cell &cell, const std::string &name, Datum &&value) {
    DefineValue(cell, name, std::move(value));
}

template <class Value>
void ScriptSymTbl::DefineValue(Cell &cell, const std::string &name, Value &&value) {
    if (scopes_.empty())
        VTHROW(xmsg("Cannot define a variable: no scope is open."));
    const uint32_t depth = static_cast<uint32_t>(scopes_.size() - 1);
    if (scopes_.back().isList) {
        URLArgList &list = *lists_.back().list;
        auto &entries = list.Entries();
        auto it = entries.lower_bound(name);
        if (it != entries.end() && SameName(it->first, name))
            RaiseDefinedTwice(name);
        // The holder is made first: an empty handle would cost a count block.
        it = entries.emplace_hint(it, name, Ptr<NamedArgValue>(new URLArgValue(std::forward<Value>(value))));
        cell.listHolder = it->second;
        cell.guard = cell.listHolder.UseCountAddress();
        cell.visible = &static_cast<URLArgValue &>(*it->second).Value();
        return;
    }
    if (cell.top >= 0 && bindings_[cell.top].depth == depth)
        RaiseDefinedTwice(name);
    if (cell.spelling != name)
        cell.spelling = name;
    MakeRoom(1);
    Binding &binding = bindings_.Push(std::forward<Value>(value), &cell, cell.top, depth);
    cell.top = static_cast<int32_t>(bindings_.Size() - 1);
    cell.guard = nullptr;
    cell.visible = &binding.value;
}

void ScriptSymTbl::RaiseDefinedTwice(const std::string &name) {
    VTHROW(xmsg("Variable already defined in this block: " + name));
}

void ScriptSymTbl::BindNulls(std::span<Cell *const> cells, size_t first, uint32_t depth) noexcept {
    Binding *const stack = bindings_.Base();
    for (size_t i = first; i < cells.size(); ++i) {
        Cell &cell = *cells[i];
        const auto index = static_cast<uint32_t>(bindings_.Size() + i);
        Binding *binding = new (stack + index) Binding(MakeNull(), &cell, cell.top, depth);
        cell.top = static_cast<int32_t>(index);
        cell.guard = nullptr;
        cell.visible = &binding->value;
    }
}

void ScriptSymTbl::BindingStack::Grow(size_t capacity) {
    if (capacity > UINT32_MAX)
        throw std::bad_alloc();
    auto *fresh = static_cast<Binding *>(::operator new(capacity * sizeof(Binding)));
    // A binding's value is an envelope: moving it takes its letter and
    // cannot fail.
    for (uint32_t i = 0; i < size_; ++i) {
        new (fresh + i) Binding(std::move(base_[i]));
        base_[i].~Binding();
    }
    ::operator delete(base_);
    base_ = fresh;
    capacity_ = static_cast<uint32_t>(capacity);
}

void ScriptSymTbl::MakeRoom(size_t count) {
    if (bindings_.Room() >= count)
        return;
    bindings_.Grow(std::max<size_t>(bindings_.Size() + count, 2 * size_t{bindings_.Size()}));
    // The cells that show their top binding's value point into the old
    // storage: point them at the moved bindings.
    for (size_t i = 0; i < bindings_.Size(); ++i) {
        Cell &other = *bindings_[i].cell;
        if (other.top == static_cast<int32_t>(i) && other.visible && !other.guard)
            other.visible = &bindings_[i].value;
    }
}

Datum *ScriptSymTbl::Find(Cell &cell, std::string_view name) {
    const int64_t bound = cell.top >= 0 ? static_cast<int64_t>(bindings_[cell.top].depth) : -1;
    // Lists above the innermost binding come first, innermost first.
    for (auto list = lists_.rbegin(); list != lists_.rend(); ++list) {
        if (static_cast<int64_t>(list->depth) < bound)
            break;
        if (const Ptr<NamedArgValue> *entry = FindInList(*list->list, name)) {
            URLArgValue &holder = ListHolder(*entry);
            // A list inside this one may gain the name from outside (a
            // field map over a block's variables): only the innermost
            // list's entries are shown without a search.
            if (list == lists_.rbegin()) {
                cell.listHolder = *entry;
                cell.guard = cell.listHolder.UseCountAddress();
                cell.visible = &holder.Value();
            } else {
                cell.visible = nullptr;
            }
            return &holder.Value();
        }
    }
    if (bound < 0)
        return nullptr;
    Datum &value = bindings_[cell.top].value;
    cell.guard = nullptr;
    // The same holds for a binding beneath a list.
    const bool beneathList = !lists_.empty() && bindings_[cell.top].depth < lists_.back().depth;
    cell.visible = beneathList ? nullptr : &value;
    return &value;
}

const Ptr<URLArgList> &ScriptSymTbl::InnermostScope() {
    if (scopes_.empty())
        VTHROW(xmsg("No variable scope is open."));
    ScopeMark &mark = scopes_.back();
    if (mark.isList)
        return lists_.back().list;
    Ptr<URLArgList> list(new URLArgList());
    URLArgList::Map &entries = list->Entries();
    for (size_t i = mark.firstBinding; i < bindings_.Size(); ++i) {
        const size_t param = i - mark.firstBinding;
        const std::string &name = param < mark.params ? mark.names[param] : bindings_[i].cell->spelling;
        entries.emplace(name, Ptr<NamedArgValue>(new URLArgValue(bindings_[i].value)));
    }
    lists_.reserve(lists_.size() + 1);
    // Nothing throws from here on: the bindings give way to the list.
    while (bindings_.Size() > mark.firstBinding) {
        bindings_.Back().cell->top = bindings_.Back().shadowed;
        bindings_.PopBack();
    }
    mark.isList = true;
    lists_.push_back(ListScope{static_cast<uint32_t>(scopes_.size() - 1), std::move(list)});
    ForgetVisible();
    return lists_.back().list;
}

Datum *ScriptSymTbl::Target(Cell &cell, const std::string &name) {
    if (Datum *value = cell.Visible())
        return value;
    Datum *value = Find(cell, name);
    if (!value)
        VTHROW(xmsg("Assignment to an undefined variable: " + name));
    return value;
}

void ScriptSymTbl::Assign(Cell &cell, const std::string &name, const Datum &value) { *Target(cell, name) = value; }

void ScriptSymTbl::AssignNumber(Cell &cell, const std::string &name, double value) {
    Target(cell, name)->SetNumber(value);
}

void ScriptSymTbl::Define(const std::string &name, const Datum &value) {
    Define(CellFor(FoldedName(name)), name, value);
}

void ScriptSymTbl::Assign(const std::string &name, const Datum &value) {
    Assign(CellFor(FoldedName(name)), name, value);
}

void ScriptSymTbl::AssignNumber(const std::string &name, double value) {
    AssignNumber(CellFor(FoldedName(name)), name, value);
}

Datum *ScriptSymTbl::Find(std::string_view name) const {
    auto it = cells_.find(FoldedName(name));
    if (it != cells_.end())
        return const_cast<ScriptSymTbl *>(this)->Find(const_cast<Cell &>(it->second), name);
    // No binding of the name: only the lists may have it.
    for (auto list = lists_.rbegin(); list != lists_.rend(); ++list)
        if (const Ptr<NamedArgValue> *entry = FindInList(*list->list, name))
            return &ListHolder(*entry).Value();
    return nullptr;
}

Datum ScriptSymTbl::Get(std::string_view name) const {
    const Datum *value = Find(name);
    return value ? *value : Datum();
}

// --- script functions -------------------------------------------------------

ScriptFn::ScriptFn(std::string name, Ptr<std::vector<std::string>> params, Ptr<StmtList> body)
    : name_(std::move(name)), params_(params), body_(body) {
    keys_.reserve(params_->size());
    for (const std::string &p : *params_)
        keys_.push_back(FoldedName(p));
    if (body_ && body_->size() == 1)
        if (const auto *ret = dynamic_cast<const StmtReturn *>(body_->front().Get())) {
            numberReturn_ = ret->NumberTree();
            numberReturnStmt_ = ret;
        }
}

void ScriptFn::ResolveCells(ScriptSymTbl &symbols) const {
    cells_.clear();
    for (const std::string &key : keys_)
        cells_.push_back(&symbols.CellFor(key));
    cellsSerial_ = symbols.Serial();
}

// The call node runs the same inline (script.h); here for every other caller.
Datum ScriptFn::Call(ScriptExprContext &context, std::span<Datum> args) const { return CallHere(context, args); }

void ScriptFn::Invoke(Datum &result, ScriptExprContext &context, ExprFnArgList &args) const {
    // The caller keeps its arguments: the parameters take copies.
    std::vector<Datum> values(args.begin(), args.end());
    result = Call(context, values);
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
    SetScriptContext(this);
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
    if (const Datum *value = symbols_->Find(name)) {
        if (!IsUndefinedValue(*value))
            return value;
    }
    return ExprStdContext::FindVariableValue(name);
}

VariableCell *ScriptExprContext::FindVariableCell(std::string_view key) const { return &symbols_->CellFor(key); }

const Datum *ScriptExprContext::FindCellValue(VariableCell &cell, std::string_view name) const {
    if (const Datum *value = symbols_->Find(static_cast<ScriptSymTbl::Cell &>(cell), name)) {
        if (!IsUndefinedValue(*value))
            return value;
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
