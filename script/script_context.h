// The evaluation contexts of scripts, their variable scopes and the
// functions a script defines.
//
// Function names resolve through the chain, most derived first: VdbContext's
// table, CommonScriptExprContext's table, the script's own functions, then
// ExprStdContext's table; constructors through CommonScriptExprContext's,
// then ExprStdContext's; variables through the open scopes, innermost
// first, then the five constants (null, true, false, pi, e).
//
// Scoping is dynamic: a function body sees and assigns the variables of
// whoever called it, through every scope open at run time.
//
// The built-in tables live with the runtime library, which links after this
// one; it hands each context class a finder at start-up (SetFinders).
#pragma once

#include <map>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/datum.h"
#include "core/ptr.h"
#include "core/string_less.h"
#include "script/expr.h"
#include "script/expr_context.h"
#include "script/url_arg_list.h"

// Looks a name up in one built-in table (ignoring case); null when absent.
using BuiltinFinder = BuiltinFunction (*)(std::string_view name);

class ExprStdContext : public ExprContext {
public:
    BuiltinFunction FindFunction(std::string_view name) const override;
    BuiltinFunction FindConstructor(std::string_view name) const override;
    // The five constants, compared ignoring case; undefined for others.
    void LookupVariable(Datum &result, std::string_view name) const override;
    const Datum *FindVariableValue(std::string_view name) const override;

    static void SetFinders(BuiltinFinder functions, BuiltinFinder constructors) noexcept;
    // The spellings of the constants, in look-up order.
    static constexpr const char *kNullName = "null";
    static constexpr const char *kTrueName = "true";
    static constexpr const char *kFalseName = "false";
    static constexpr const char *kPiName = "pi";
    static constexpr const char *kEName = "e";
};

// The variables of a script, bound shallowly. Every name the table has met
// has one cell that points at the name's innermost live binding; defining
// a variable pushes a binding on one stack (shadowing the cell's previous
// one), and closing a scope pops its bindings back, each cell again
// pointing at the binding it shadowed. A look-up is then one load, and
// the rules are exactly those of a search through the open scopes,
// innermost first. A function's parameters are a run of bindings on the
// stack, not a list of their own.
//
// A variable list pushed as a scope (the caller's own variables) stays the
// caller's: its variables live in it and are searched there; a cell keeps
// the list's holder it found only while the list still holds it.
class ScriptSymTbl {
    struct Binding;  // one variable's binding (below)

public:
    // Opens a scope for its lifetime.
    class Scope {
    public:
        explicit Scope(ScriptSymTbl &table) : table_(table) { table_.PushScope(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope() { table_.PopScope(); }

    private:
        ScriptSymTbl &table_;
    };

    // One name's entry; its address stays for the table's lifetime.
    struct Cell : VariableCell {
        int32_t top = -1;  // innermost binding on the stack, or -1
        Ptr<NamedArgValue> listHolder;  // guards a visible value held by a list
        std::string spelling;  // as last defined by a variable definition
    };

    ScriptSymTbl();
    ScriptSymTbl(const ScriptSymTbl &) = delete;
    ScriptSymTbl &operator=(const ScriptSymTbl &) = delete;
    ~ScriptSymTbl();

    size_t Size() const noexcept { return scopes_.size(); }
    // Most scopes (loop bodies) define nothing: opening and closing one is
    // then a mark pushed and popped.
    void PushScope() { scopes_.push_back(ScopeMark{bindings_.Size(), false}); }
    // Puts an existing list in front (the caller's own variables).
    void PushScope(const Ptr<URLArgList> &scope);
    void PopScope() noexcept {
        if (!scopes_.empty() && !scopes_.back().isList && scopes_.back().firstBinding == bindings_.Size())
            scopes_.pop_back();
        else
            PopBindings();
    }

    // A new variable in the innermost scope; an error when that scope
    // already has the name or no scope is open.
    void Define(const std::string &name, const Datum &value);
    // A new value for the innermost variable of the name; an error when no
    // scope has it (assignment never creates a variable).
    void Assign(const std::string &name, const Datum &value);
    // Assign of a number, reusing the variable's letter where nobody else
    // shares it: a loop counter then costs no allocation per round.
    void AssignNumber(const std::string &name, double value);
    // The value, or the undefined value.
    Datum Get(std::string_view name) const;
    // The value as stored, or null.
    Datum *Find(std::string_view name) const;

    // The same, through the cell of a folded name (FoldedName), made on
    // first use; name is the spelling error texts give.
    Cell &CellFor(std::string_view key);
    void Define(Cell &cell, const std::string &name, const Datum &value);
    // The same, taking the value over (a call's argument).
    void Define(Cell &cell, const std::string &name, Datum &&value);
    // A call's scope, open for its lifetime: cells[i] (distinct cells,
    // spelled names[i], which must outlive the scope) takes values[i] over
    // (leaving it undefined); a parameter beyond the values is null. Inline:
    // every call passes here, and then costs one check for room, a plain
    // loop over the parameters and one over them again as it closes.
    class ArgSlots;
    // With kOwnScope false, for a body that can neither define a variable
    // nor run script code (one return of number arithmetic): its parameters
    // are bound without a scope of their own, above every open scope.
    template <bool kOwnScope>
    class CallScopeOf {
    public:
        CallScopeOf(ScriptSymTbl &table, std::span<Cell *const> cells, const std::string *names,
                    std::span<Datum> values)
            : table_(table), first_(table.bindings_.Size()) {
            table_.OpenCall<kOwnScope>(cells, names, values);
        }
        // The same for values built in slots, which the parameters take.
        CallScopeOf(ScriptSymTbl &table, std::span<Cell *const> cells, const std::string *names, ArgSlots &slots)
            : table_(table), first_(table.bindings_.Size()) {
            table_.OpenCall<kOwnScope>(cells, names, slots);
        }
        CallScopeOf(const CallScopeOf &) = delete;
        CallScopeOf &operator=(const CallScopeOf &) = delete;
        ~CallScopeOf() { table_.CloseCall<kOwnScope>(first_); }

    private:
        ScriptSymTbl &table_;
        uint32_t first_;
    };
    using CallScope = CallScopeOf<true>;
    using BareCallScope = CallScopeOf<false>;
    // A call's arguments built straight in the bindings they become, just
    // above the live ones. Only for arguments that run no script code
    // (SubExpr::IsPure): nothing may define or bind a variable between the
    // first value built and the call's CallScope. Values no call took over
    // are released.
    class ArgSlots {
    public:
        // Room for count bindings (at least the arguments and the
        // parameters of the call).
        ArgSlots(ScriptSymTbl &table, size_t count) {
            if (table.bindings_.Room() < count)
                table.MakeRoom(count);
            first_ = next_ = table.bindings_.Base() + table.bindings_.Size();
        }
        ArgSlots(const ArgSlots &) = delete;
        ArgSlots &operator=(const ArgSlots &) = delete;
        ~ArgSlots() {
            while (next_ != first_)
                (--next_)->~Binding();
        }
        // The next argument, the value make() gives.
        template <class Make>
        void Build(Make &&make) {
            new (next_) Binding(Binding::Made{}, make);
            ++next_;
        }

    private:
        friend class ScriptSymTbl;
        Binding *first_;
        Binding *next_;  // past the last value built
    };

    void Assign(Cell &cell, const std::string &name, const Datum &value);
    void AssignNumber(Cell &cell, const std::string &name, double value);
    // The value of the innermost binding, searching where the cell shows
    // no visible value (and making it visible for the next look-up).
    Datum *Find(Cell &cell, std::string_view name);

    // A number no other table had: nodes keep a table's cells with it.
    uint64_t Serial() const noexcept { return serial_; }

    // The list of the innermost scope, for a caller that shares it (a field
    // map over the variables); an error when no scope is open. A block
    // scope becomes a list scope now: its variables move into a new list,
    // and from then on it defines and finds its variables there.
    const Ptr<URLArgList> &InnermostScope();

    // Called with a scope's list as its scope closes while something else
    // still shares the list. A value stored in the scope that holds the list
    // itself (a field map over the variables, kept in a variable) would keep
    // it alive for ever; the runtime library's hook drops such values. The
    // hook must not throw.
    using ScopeCloseHook = void (*)(URLArgList &scope);
    static void SetScopeCloseHook(ScopeCloseHook hook) noexcept;

private:
    // A binding holds its value itself: the lists' holder objects are for
    // values that a list shares with its callers.
    struct Binding {
        // An argument's value (ArgSlots), built in place; the call fills in
        // the rest as it binds it.
        struct Made {};
        template <class Make>
        Binding(Made, Make &make) : value(make()) {}
        template <class Value>
        Binding(Value &&v, Cell *c, int32_t s, uint32_t d)
            : value(static_cast<Value &&>(v)), cell(c), shadowed(s), depth(d) {}
        Datum value;
        Cell *cell;
        int32_t shadowed;  // the cell's binding before this one, or -1
        uint32_t depth;    // index of its scope
    };
    // The bindings: a plain stack with its count in a word of its own, so
    // that a call's binding and closing cost no size arithmetic. Room is
    // made (MakeRoom) before a binding is pushed.
    class BindingStack {
    public:
        BindingStack() = default;
        BindingStack(const BindingStack &) = delete;
        BindingStack &operator=(const BindingStack &) = delete;
        ~BindingStack() {
            while (size_ > 0)
                PopBack();
            ::operator delete(base_);
        }

        uint32_t Size() const noexcept { return size_; }
        uint32_t Room() const noexcept { return capacity_ - size_; }
        Binding &operator[](size_t i) noexcept { return base_[i]; }
        Binding &Back() noexcept { return base_[size_ - 1]; }
        template <class... Args>
        Binding &Push(Args &&...args) {
            Binding *slot = new (base_ + size_) Binding(std::forward<Args>(args)...);
            ++size_;
            return *slot;
        }
        void PopBack() noexcept { base_[--size_].~Binding(); }
        // For the loops of a call's scope, which keep storage and count in
        // locals: the bindings below size are the live ones.
        Binding *Base() noexcept { return base_; }
        void SetSize(uint32_t size) noexcept { size_ = size; }
        // New storage for at least capacity bindings; the bindings move.
        void Grow(size_t capacity);

    private:
        Binding *base_ = nullptr;
        uint32_t size_ = 0;
        uint32_t capacity_ = 0;
    };
    // Where a scope's bindings begin. A call's scope begins with its
    // parameters, spelled as its function spells them (should the scope
    // become a list); a variable's binding is spelled as its cell.
    struct ScopeMark {
        uint32_t firstBinding;
        bool isList;
        uint32_t params = 0;
        const std::string *names = nullptr;
    };
    struct ListScope {
        uint32_t depth;
        Ptr<URLArgList> list;
    };

    template <class Value>
    void DefineValue(Cell &cell, const std::string &name, Value &&value);
    [[noreturn, gnu::cold, gnu::noinline]] static void RaiseDefinedTwice(const std::string &name);
    // CallScope's work. The scope is new and the cells distinct: no name can
    // be defined twice in it. The stack's storage and count stay in locals:
    // a store through a cell could otherwise be taken to change them.
    template <bool kOwnScope>
    [[gnu::noinline]] void OpenCall(std::span<Cell *const> cells, const std::string *names, std::span<Datum> values) {
        const size_t count = cells.size();
        // Room first: nothing is left to undo when it cannot be had.
        if (bindings_.Room() < count)
            MakeRoom(count);
        const uint32_t first = bindings_.Size();
        const uint32_t depth = OpenCallScope<kOwnScope>(first, count, names);
        Binding *binding = bindings_.Base() + first;
        const size_t given = count < values.size() ? count : values.size();
        for (size_t i = 0; i < given; ++i, ++binding) {
            Cell &cell = *cells[i];
            new (binding) Binding(std::move(values[i]), &cell, cell.top, depth);
            cell.top = static_cast<int32_t>(first + i);
            cell.guard = nullptr;
            cell.visible = &binding->value;
        }
        if (given < count)
            BindNulls(cells, given, depth);
        bindings_.SetSize(first + static_cast<uint32_t>(count));
    }
    // OpenCall for values built in slots. The stack has not moved since
    // they were built, and nothing throws once they are taken.
    template <bool kOwnScope>
    void OpenCall(std::span<Cell *const> cells, const std::string *names, ArgSlots &slots) {
        const size_t count = cells.size();
        const uint32_t first = bindings_.Size();
        Binding *const base = slots.first_;
        const auto given = static_cast<size_t>(slots.next_ - base);
        const uint32_t depth = OpenCallScope<kOwnScope>(first, count, names);
        slots.next_ = base;
        const size_t bound = count < given ? count : given;
        Binding *binding = base;
        for (size_t i = 0; i < bound; ++i, ++binding) {
            Cell &cell = *cells[i];
            binding->cell = &cell;
            binding->shadowed = cell.top;
            binding->depth = depth;
            cell.top = static_cast<int32_t>(first + i);
            cell.guard = nullptr;
            cell.visible = &binding->value;
        }
        // Arguments beyond the parameters are dropped: their places are
        // where the body's variables go.
        for (size_t i = bound; i < given; ++i)
            base[i].~Binding();
        if (bound < count)
            BindNulls(cells, bound, depth);
        bindings_.SetSize(first + static_cast<uint32_t>(count));
    }
    // The parameters from index first on, which no argument was given for.
    [[gnu::cold, gnu::noinline]] void BindNulls(std::span<Cell *const> cells, size_t first, uint32_t depth) noexcept;
    // The depth of a call's bindings: its own new scope's (which may fail
    // to open), or one above every open scope.
    template <bool kOwnScope>
    uint32_t OpenCallScope(uint32_t first, size_t count, const std::string *names) {
        if (kOwnScope)
            scopes_.push_back(ScopeMark{first, false, static_cast<uint32_t>(count), names});
        return static_cast<uint32_t>(kOwnScope ? scopes_.size() - 1 : scopes_.size());
    }
    // Closes a call's scope (the innermost one) or, without one, its
    // bindings from firstBinding on: the parameters and the variables the
    // body defined go, innermost first.
    template <bool kOwnScope>
    void CloseCall(uint32_t firstBinding) noexcept {
        if (kOwnScope) {
            const ScopeMark &mark = scopes_.back();
            if (mark.isList) {
                PopListScope();
                return;
            }
            firstBinding = mark.firstBinding;
        }
        Binding *const stack = bindings_.Base();
        Binding *const first = stack + firstBinding;
        for (Binding *binding = stack + bindings_.Size(); binding != first;) {
            --binding;
            Cell &cell = *binding->cell;
            const int32_t shadowed = binding->shadowed;
            cell.top = shadowed;
            cell.guard = nullptr;
            // The binding it shadowed is visible again, unless a list lies
            // between the two (bindings at a depth of at most the innermost
            // list's lie beneath it): that one is searched for.
            cell.visible = shadowed >= 0 && (lists_.empty() || stack[shadowed].depth > lists_.back().depth)
                               ? &stack[shadowed].value
                               : nullptr;
            binding->~Binding();
        }
        bindings_.SetSize(firstBinding);
        if (kOwnScope)
            scopes_.pop_back();
    }
    // Room for count more bindings (the cells follow the moved stack).
    void MakeRoom(size_t count);
    Datum *Target(Cell &cell, const std::string &name);
    void PopBindings() noexcept;
    [[gnu::cold, gnu::noinline]] void PopListScope() noexcept;
    void ForgetVisible() noexcept;

    std::vector<ScopeMark> scopes_;
    // When the stack grows into new storage, the cells are pointed at the
    // moved bindings (a cell without guard shows its top binding's value).
    BindingStack bindings_;
    std::vector<ListScope> lists_;  // innermost last
    std::unordered_map<std::string, Cell> cells_;
    uint64_t serial_;
};

// A statement's cell of the name it defines or assigns, kept with the
// table that ran it last.
class NameCell {
public:
    explicit NameCell(const std::string &name) : key_(FoldedName(name)) {}
    ScriptSymTbl::Cell &In(ScriptSymTbl &table) const {
        if (serial_ != table.Serial()) {
            cell_ = &table.CellFor(key_);
            serial_ = table.Serial();
        }
        return *cell_;
    }

private:
    std::string key_;
    mutable ScriptSymTbl::Cell *cell_ = nullptr;
    mutable uint64_t serial_ = 0;
};

class ScriptFn {
public:
    ScriptFn(std::string name, Ptr<std::vector<std::string>> params, Ptr<StmtList> body);

    const std::string &Name() const noexcept { return name_; }
    const std::vector<std::string> &Params() const noexcept { return *params_; }
    const StmtList &Body() const noexcept { return *body_; }

    // Runs the body in a new scope over the caller's scopes; parameters
    // beyond the arguments are null, extra arguments are dropped; without a
    // return statement the result is null.
    void Invoke(Datum &result, ScriptExprContext &context, ExprFnArgList &args) const;
    // The same for a call node's own arguments, which the parameters take
    // over (the values are left undefined); the result is returned.
    Datum Call(ScriptExprContext &context, std::span<Datum> args) const;
    // Call itself, for the call node (script.h); the same for arguments
    // built in slots.
    Datum CallHere(ScriptExprContext &context, std::span<Datum> args) const;
    Datum CallHere(ScriptExprContext &context, ScriptSymTbl::ArgSlots &args) const;

    // Nested script calls allowed on one thread (across nested scripts).
    static constexpr int kMaxCallDepth = 256;

private:
    template <class Args>
    Datum CallWith(ScriptExprContext &context, Args &args) const;
    // Looks the parameters' cells up in another table.
    [[gnu::noinline]] void ResolveCells(ScriptSymTbl &symbols) const;

    std::string name_;
    Ptr<std::vector<std::string>> params_;
    std::vector<std::string> keys_;  // the parameters folded
    Ptr<StmtList> body_;
    // The tree of a body that is one return of number arithmetic, or null.
    const SubExpr *numberReturn_ = nullptr;
    const Stmt *numberReturnStmt_ = nullptr;
    // The parameters' cells in the table that called last.
    mutable std::vector<ScriptSymTbl::Cell *> cells_;
    mutable uint64_t cellsSerial_ = 0;
};

// Counts one nested call against the thread's limits while it lives: at
// most ScriptFn::kMaxCallDepth calls, and half the thread's native stack.
// Script function calls take one; so does anything else that evaluates
// script code of its own (an expression object evaluating itself).
// Inline: every script function call takes one.
class CallDepthGuard {
public:
    // Raises xmsg naming what was called when a limit is reached.
    explicit CallDepthGuard(const std::string &name) {
        if (depth_ >= ScriptFn::kMaxCallDepth)
            RaiseTooManyCalls(name);
        char here;
        const auto at = reinterpret_cast<uintptr_t>(&here);
        if (depth_ == 0)
            stackLimit_ = at > StackBudget() ? at - StackBudget() : 0;
        else if (at < stackLimit_)
            RaiseStackExhausted(name);
        ++depth_;
    }
    CallDepthGuard(const CallDepthGuard &) = delete;
    CallDepthGuard &operator=(const CallDepthGuard &) = delete;
    ~CallDepthGuard() { --depth_; }

private:
    [[noreturn, gnu::cold, gnu::noinline]] static void RaiseTooManyCalls(const std::string &name);
    [[noreturn, gnu::cold, gnu::noinline]] static void RaiseStackExhausted(const std::string &name);
    // How much native stack the calls of one thread may take.
    static size_t StackBudget() noexcept {
        if (stackBudget_ == 0)
            stackBudget_ = MeasureStackBudget();
        return stackBudget_;
    }
    static size_t MeasureStackBudget() noexcept;

    // Script function calls active on this thread, nested scripts included,
    // and the lowest native stack address the calls may reach: the budget
    // below where the stack stood when the outermost one began.
    static constinit thread_local int depth_;
    static constinit thread_local uintptr_t stackLimit_;
    static constinit thread_local size_t stackBudget_;
};

class ScriptFnTbl {
public:
    // Enters a definition; a name already present (ignoring case), or two
    // parameters of one name, is an error naming the function.
    void Add(const Ptr<ScriptFn> &fn);
    const ScriptFn *Find(std::string_view name) const;
    size_t Size() const noexcept { return map_.size(); }

private:
    std::map<std::string, Ptr<ScriptFn>, StringILess> map_;
    // The last name found and its function: a loop or a recursion calls
    // one function under one spelling again and again.
    mutable std::string lastName_;
    mutable const ScriptFn *lastFn_ = nullptr;
};

class ScriptExprContext : public ExprStdContext {
public:
    ScriptExprContext(Ptr<ScriptSymTbl> symbols, Ptr<ScriptFnTbl> functions);

    BuiltinFunction FindFunction(std::string_view name) const override;
    void LookupVariable(Datum &result, std::string_view name) const override;
    const Datum *FindVariableValue(std::string_view name) const override;
    VariableCell *FindVariableCell(std::string_view key) const override;
    const Datum *FindCellValue(VariableCell &cell, std::string_view name) const override;

    ScriptSymTbl &GetSymTbl() const noexcept { return *symbols_; }
    const Ptr<ScriptFnTbl> &GetFnTbl() const noexcept { return functions_; }

    // Statement execution state: the error a catch handler is handling
    // (empty outside handlers) and the statement most recently started.
    Stmt::X &GetPendingX() const noexcept { return *pending_; }
    void ClearPendingX() { *pending_ = Stmt::X(); }
    void SetCurrentStmt(const Stmt *stmt) noexcept { current_ = stmt; }
    const Stmt *GetCurrentStmt() const noexcept { return current_; }

    // Runs the script function named in args.
    static void CallFunction(Datum &result, const ScriptFnTbl &table, ScriptExprContext &context,
                             ExprFnArgList &args);

    // Guard of a catch handler: the pending error it handles is the one in
    // force while it runs; when it ends, the error pending before it (empty
    // outside any handler) is in force again, so a try inside a handler does
    // not take the outer handler's error away from its rethrow.
    class ClearCurrentX {
    public:
        explicit ClearCurrentX(ScriptExprContext &context);
        ClearCurrentX(const ClearCurrentX &) = delete;
        ClearCurrentX &operator=(const ClearCurrentX &) = delete;
        ~ClearCurrentX();

    private:
        ScriptExprContext &context_;
        Stmt::X saved_;
    };

private:
    Ptr<ScriptSymTbl> symbols_;
    Ptr<ScriptFnTbl> functions_;
    Ptr<Stmt::X> pending_;
    const Stmt *current_ = nullptr;
};

// The one built-in through which every script function is called; the
// context must be a ScriptExprContext (std::bad_cast otherwise).
void CallScriptFunction(Datum &result, ExprContext &context, ExprFnArgList &args);

class CommonScriptExprContext : public ScriptExprContext {
public:
    // The caller's list is the outermost scope, shared: variables the script
    // defines at its top level stay in it.
    explicit CommonScriptExprContext(const Ptr<URLArgList> &variables);

    BuiltinFunction FindFunction(std::string_view name) const override;
    BuiltinFunction FindConstructor(std::string_view name) const override;

    static void SetFinders(BuiltinFinder functions, BuiltinFinder constructors) noexcept;
};

class VdbContext : public CommonScriptExprContext {
public:
    explicit VdbContext(const Ptr<URLArgList> &variables) : CommonScriptExprContext(variables) {}

    BuiltinFunction FindFunction(std::string_view name) const override;

    static void SetFinder(BuiltinFinder functions) noexcept;
};

