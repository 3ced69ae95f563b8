// The syntax tree of scripts and of run-time expressions.
//
// Statements (Stmt) hold expressions, which are trees of SubExpr nodes held
// by counted handles; a tree is shared, never copied, and does not change
// after the parser built it except for the cached function of call nodes.
// Every operator is one of Datum's operations, so the tree carries no value
// rules of its own. The right operand of a binary operator is evaluated
// before the left one.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <string>
#include <vector>

#include "core/datum.h"
#include "core/expr_fn_arg_list.h"
#include "core/ptr.h"
#include "core/string_less.h"
#include "platform/xmsg.h"
#include "script/expr_context.h"

class ScriptExprContext;
class ScriptFn;

class Stmt {
public:
    // Where a statement began: the scanner's line (0: no location) and the
    // byte offset of its first token in the source.
    struct Loc {
        uint32_t line = 0;
        uint32_t position = 0;
    };

    // A script error: a text and the location of the statement (or of the
    // token, at compile time) it belongs to. Line 0 means no error.
    class X : public xmsg {
    public:
        X() : xmsg(std::string()) {}
        X(std::string text, Loc loc) : xmsg(std::move(text)), loc_(loc) {}
        X(const X &) = default;
        X &operator=(const X &) = default;

        const Loc &GetLoc() const noexcept { return loc_; }
        uint32_t Line() const noexcept { return loc_.line; }
        uint32_t Position() const noexcept { return loc_.position; }
        bool Empty() const noexcept { return loc_.line == 0; }
        // "Line 7: <text>", for messages and the trace.
        std::string Describe() const;

    private:
        Loc loc_;
    };

    explicit Stmt(Loc loc) noexcept : loc_(loc) {}
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    virtual ~Stmt() = default;

    // Runs the statement; true when a return statement ran and left its
    // value in result.
    virtual bool Execute(ScriptExprContext &context, Datum &result) const = 0;
    // False when running the statement can neither define a variable in the
    // innermost scope nor call anything that could see that scope.
    virtual bool UsesScope() const { return true; }
    // A block that opens no scope: its statements, which a loop runs
    // without the block's own call; null for every other statement.
    virtual const std::vector<Ptr<Stmt>> *PlainList() const { return nullptr; }

    const Loc &GetLoc() const noexcept { return loc_; }

private:
    Loc loc_;
};

using StmtList = std::vector<Ptr<Stmt>>;

// A script nested too deeply: too many function calls at once, or calls
// that take too much native stack. It leaves every call without a prefix
// (one per level would bury the message under hundreds of them) and
// leaves nested scripts as it is, so the outermost script gives it the
// location of its statement.
class ScriptDepthError : public xmsg {
public:
    using xmsg::xmsg;
};

class SubExpr {
public:
    SubExpr() = default;
    SubExpr(const SubExpr &) = delete;
    SubExpr &operator=(const SubExpr &) = delete;
    virtual ~SubExpr() = default;
    virtual Datum Evaluate(ExprContext &context) const = 0;

    // The number fast path. Every value a script computes is a new letter
    // (several allocations), so a tree of number arithmetic is computed on
    // plain doubles and only its final value becomes a Datum. Only nodes
    // without side effects take part (number constants, names, arithmetic
    // over them): when a value on the way is no number, or an operation
    // would fail, the answer is false and the node runs its general path,
    // which computes the same result through the value's own operations
    // or raises their error. The doubles follow exactly what DatumFloat's
    // operations do.
    bool EvaluateNumber(ExprContext &context, double &out) const {
        const NumberResult result = ComputeNumber(context);
        out = result.value;
        return result.ok;
    }
    // The same answer as a pair, which comes back in registers: a tree's
    // numbers pass from node to node without a store and a load each.
    struct NumberResult {
        double value;
        bool ok;
    };
    virtual NumberResult ComputeNumber(ExprContext &) const { return {0, false}; }
    // True when EvaluateNumber may succeed (the node and all below it are
    // number candidates); fixed when the node is built.
    bool IsNumeric() const noexcept { return numeric_; }
    // The truth of a comparison of two numbers without a value for it:
    // false when the node is no such comparison or a value on the way is no
    // number (Evaluate then gives the value, or raises its error).
    virtual bool EvaluateTruth(ExprContext &, bool &) const { return false; }

    // The value the node stands for when it is stored already (a constant,
    // a variable's value), read in place: null when it must be evaluated.
    // The pointer stays good until script code runs (a call may define or
    // assign variables); Evaluate gives a copy of the same value.
    virtual const Datum *Peek(ExprContext &) const { return nullptr; }
    // True when evaluating the node runs no script code (constants, names,
    // operators over them): nothing on the way defines or assigns a
    // variable, and evaluating it twice gives the same value or error.
    bool IsPure() const noexcept { return pure_; }

    // What kind of leaf a node is, so that the operators read their
    // operands' numbers without a virtual call (OperandNumber).
    enum class Shape : uint8_t { kOther, kConstant, kId };
    Shape GetShape() const noexcept { return shape_; }

    // An assignment of the form  x = x <op> y <op> z ...  (x++, s = s + i)
    // updates x's number in place: the name at the far left of a chain of
    // number operations, or null; and the chain applied to value, which
    // starts as that name's number (not ok where the number path fails).
    virtual const SubExpr *NumberUpdateTarget() const { return nullptr; }
    virtual NumberResult UpdateNumber(ExprContext &, double) const { return {0, false}; }
    // One link of such a chain, <chain> <op> y, for a statement that runs
    // the links itself: the operation as a plain function of the value and
    // y's number, and y (null when y is a number constant, then in
    // constant); the chain on the left is returned (null for a node that
    // is no such link).
    using NumberStep = bool (*)(double &value, double operand);
    struct UpdateLink {
        NumberStep step = nullptr;
        const SubExpr *operand = nullptr;
        double constant = 0;
    };
    virtual const SubExpr *LinkOf(UpdateLink &) const { return nullptr; }
    // The steps of + and -, which a statement runs inline.
    static bool AddStep(double &value, double operand) { return value += operand, true; }
    static bool SubtractStep(double &value, double operand) { return value -= operand, true; }
    // A comparison of a name with a number constant (i < 100): the name,
    // the constant and the comparison as a plain function, or null.
    using NumberCompare = bool (*)(double left, double right);
    virtual NumberCompare ConstantComparison(const SubExpr *&, double &) const { return nullptr; }
    // The comparison of i < <constant>, which a condition runs inline.
    static bool LessCompare(double left, double right) { return left < right; }

protected:
    bool numeric_ = false;
    bool pure_ = false;
    Shape shape_ = Shape::kOther;
};

using SubExprList = std::vector<Ptr<SubExpr>>;

// Holder of one expression tree, which may be absent.
class Expr {
public:
    Expr() = default;
    explicit Expr(Ptr<SubExpr> node) : node_(node) {}
    const Ptr<SubExpr> &Node() const noexcept { return node_; }

private:
    Ptr<SubExpr> node_;
};

class ExprConstant : public SubExpr {
public:
    explicit ExprConstant(const Datum &value);
    Datum Evaluate(ExprContext &) const override { return value_; }
    NumberResult ComputeNumber(ExprContext &) const override { return {number_, numeric_}; }
    const Datum *Peek(ExprContext &) const override { return &value_; }
    const Datum &Value() const noexcept { return value_; }
    bool Number(double &out) const noexcept {
        out = number_;
        return numeric_;
    }

private:
    Datum value_;
    double number_ = 0;
};

// A variable or constant by name. The name is folded when the node is
// built; the context's cell for it is kept with the context that gave it,
// so a look-up is one load while the binding stays put.
class ExprId : public SubExpr {
public:
    explicit ExprId(std::string name) : name_(std::move(name)), key_(FoldedName(name_)) {
        numeric_ = true;
        pure_ = true;
        shape_ = Shape::kId;
    }
    Datum Evaluate(ExprContext &context) const override;
    NumberResult ComputeNumber(ExprContext &context) const override {
        double out = 0;
        const bool ok = ReadNumber(context, out);
        return {out, ok};
    }
    const Datum *Peek(ExprContext &context) const override;
    const std::string &Name() const noexcept { return name_; }
    // The name folded (FoldedName).
    const std::string &Key() const noexcept { return key_; }

    // The number of the name with its common case inline: a visible value of the
    // usual classes answers at once (a number, or no number).
    [[gnu::always_inline]] bool ReadNumber(ExprContext &context, double &out) const {
        if (cellSerial_ == context.Serial())
            if (const Datum *value = cell_->Visible()) {
                const Datum::Kind kind = value->LetterKind();
                if (kind == Datum::Kind::kNumber) {
                    out = static_cast<const DatumNumber &>(value->Letter()).Value();
                    return true;
                }
                if (kind == Datum::Kind::kText)
                    return false;
            }
        // Returned as a pair, so that out need not live in memory.
        const NumberResult found = SearchNumber(context);
        out = found.value;
        return found.ok;
    }
    // Peek with its common case inline: a visible value (an envelope, so
    // one without a letter is the undefined value, which is searched on).
    [[gnu::always_inline]] const Datum *PeekValue(ExprContext &context) const {
        if (cellSerial_ == context.Serial())
            if (const Datum *value = cell_->Visible(); value && &value->Letter() != value)
                return value;
        return ExprId::Peek(context);
    }

private:
    // The value the name has, or null when no scope or constant has one.
    const Datum *Find(ExprContext &context) const;
    // ReadNumber beyond its common case.
    NumberResult SearchNumber(ExprContext &context) const;

    std::string name_;
    std::string key_;
    // Never null once cellSerial_ is set: a context without cells gives
    // noCell_, which shows no value.
    mutable VariableCell *cell_ = nullptr;
    static VariableCell noCell_;
    mutable uint64_t cellSerial_ = 0;
};

// Datum::IsUndefined for every variable read: type_info equality falls
// back to comparing names whenever the types differ, so the usual value
// classes are recognised by their letter's class byte first.
inline bool IsUndefinedValue(const Datum &value) {
    if (value.LetterKind() != Datum::Kind::kUnknown)
        return false;
    return value.IsUndefined();
}

// The shared true and false of this thread (comparisons on the fast path).
const Datum &SharedBool(bool value);

// An operand's number for the number fast path: constants and names are
// read without a virtual call (inline in every operator: its whole point).
[[gnu::always_inline]] inline bool OperandNumber(const SubExpr &node, ExprContext &context, double &out) {
    switch (node.GetShape()) {
    case SubExpr::Shape::kConstant:
        return static_cast<const ExprConstant &>(node).Number(out);
    case SubExpr::Shape::kId:
        return static_cast<const ExprId &>(node).ReadNumber(context, out);
    case SubExpr::Shape::kOther:
        break;
    }
    return node.EvaluateNumber(context, out);
}

// Peek of an operand, without a virtual call: only constants and names
// have stored values.
[[gnu::always_inline]] inline const Datum *PeekOperand(const SubExpr &node, ExprContext &context) {
    switch (node.GetShape()) {
    case SubExpr::Shape::kConstant:
        return &static_cast<const ExprConstant &>(node).Value();
    case SubExpr::Shape::kId:
        return static_cast<const ExprId &>(node).PeekValue(context);
    case SubExpr::Shape::kOther:
        break;
    }
    return nullptr;
}

// What node.Evaluate gives, with the commonest nodes taken without that
// virtual call: a stored value (constant, variable) is copied, a tree of
// number arithmetic computed on doubles (falling back to Evaluate, which
// gives the value or raises the error, where that fails).
[[gnu::always_inline]] inline Datum EvaluateNode(const SubExpr &node, ExprContext &context) {
    if (const Datum *stored = PeekOperand(node, context))
        return *stored;
    double number;
    if (node.GetShape() == SubExpr::Shape::kOther && node.IsNumeric() && node.EvaluateNumber(context, number))
        return MakeNumber(number);
    return node.Evaluate(context);
}

// Exactly a text or a number, by the letter's recorded class (a value
// object answers false: callers then take their general path).
inline bool IsTextValue(const Datum &value) noexcept { return value.LetterKind() == Datum::Kind::kText; }
inline bool IsNumberValue(const Datum &value) noexcept { return value.LetterKind() == Datum::Kind::kNumber; }
inline const std::string &TextOf(const Datum &value) noexcept {
    return static_cast<const DatumString &>(value.Letter()).Value();
}
inline double NumberOf(const Datum &value) noexcept { return static_cast<const DatumNumber &>(value.Letter()).Value(); }

// The values of a binary operator's operands, the right one evaluated
// first. A stored value is read in place (no copy counted up and down)
// when nothing runs between the read and the operation that could change
// it: the left operand is read last, the right one only when the left one
// runs no script code.
class OperandValues {
public:
    [[gnu::always_inline]] OperandValues(const SubExpr &left, const SubExpr &right, ExprContext &context)
        : right_(left.IsPure() ? PeekOperand(right, context) : nullptr),
          rightValue_(right_ ? Datum() : right.Evaluate(context)),
          left_(PeekOperand(left, context)),
          leftValue_(left_ ? Datum() : left.Evaluate(context)) {}
    OperandValues(const OperandValues &) = delete;
    OperandValues &operator=(const OperandValues &) = delete;
    [[gnu::always_inline]] ~OperandValues() = default;

    const Datum &Left() const noexcept { return left_ ? *left_ : leftValue_; }
    const Datum &Right() const noexcept { return right_ ? *right_ : rightValue_; }
    // The left value when it was evaluated here (Left() is then this one).
    Datum &OwnedLeft() noexcept { return leftValue_; }
    // A value evaluated here, the left one first; null when both were read
    // in place.
    Datum *Evaluated() noexcept { return !left_ ? &leftValue_ : !right_ ? &rightValue_ : nullptr; }

private:
    const Datum *right_;
    Datum rightValue_;
    const Datum *left_;
    Datum leftValue_;
};

// The text of two texts joined, as DatumString::Plus gives it; left's text
// is extended in place when owned is left and nobody else shares its letter.
Datum JoinTexts(Datum &owned, const Datum &left, const Datum &right);

// Operator functors: each applies one Datum operation; kSpelling is the
// operator as error texts name it.
struct DatumLogicalNot {
    static constexpr const char *kSpelling = "!";
    Datum operator()(const Datum &a) const { return a.LogicalNot(); }
};
struct DatumNegate {
    static constexpr const char *kSpelling = "-";
    Datum operator()(const Datum &a) const { return a.Negate(); }
};
struct DatumPow {
    static constexpr const char *kSpelling = "**";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Pow(b); }
};
struct DatumTimes {
    static constexpr const char *kSpelling = "*";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Times(b); }
};
struct DatumDivides {
    static constexpr const char *kSpelling = "/";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Divides(b); }
};
struct DatumModulus {
    static constexpr const char *kSpelling = "%";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Modulus(b); }
};
struct DatumPlus {
    static constexpr const char *kSpelling = "+";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Plus(b); }
};
struct DatumMinus {
    static constexpr const char *kSpelling = "-";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Minus(b); }
};
struct DatumGreater {
    static constexpr const char *kSpelling = ">";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Greater(b); }
};
struct DatumGreaterEqual {
    static constexpr const char *kSpelling = ">=";
    Datum operator()(const Datum &a, const Datum &b) const { return a.GreaterEqual(b); }
};
struct DatumLess {
    static constexpr const char *kSpelling = "<";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Less(b); }
};
struct DatumLessEqual {
    static constexpr const char *kSpelling = "<=";
    Datum operator()(const Datum &a, const Datum &b) const { return a.LessEqual(b); }
};
struct DatumEqual {
    static constexpr const char *kSpelling = "==";
    Datum operator()(const Datum &a, const Datum &b) const { return a.Equal(b); }
};
struct DatumNotEqual {
    static constexpr const char *kSpelling = "!=";
    Datum operator()(const Datum &a, const Datum &b) const { return a.NotEqual(b); }
};
// (a != b) and (a or b), each step a Datum operation.
struct DatumLogicalXOr {
    static constexpr const char *kSpelling = "^";
    Datum operator()(const Datum &a, const Datum &b) const { return a.NotEqual(b).LogicalAnd(a.LogicalOr(b)); }
};
// The left value's text under the right value's format, which must be a
// string (std::bad_cast otherwise).
struct DatumFormat {
    static constexpr const char *kSpelling = "format";
    Datum operator()(const Datum &a, const Datum &b) const;
};

// The error of an operator whose operands are of types it cannot take
// (a value class refused the operation): it names the operator and the
// type of each operand.
[[noreturn]] void RaiseTypeMismatch(const char *op, const Datum &operand);
[[noreturn]] void RaiseTypeMismatch(const char *op, const Datum &left, const Datum &right);

// What each functor does on two numbers, mirroring DatumFloat<double>:
// arithmetic gives a number (false where the value class raises), the
// comparisons a truth value, computed as the envelope derives them.
template <class F>
struct NumberOp {
    static constexpr bool kArithmetic = false;
    static constexpr bool kComparison = false;
};
template <>
struct NumberOp<DatumPlus> {
    static constexpr bool kArithmetic = true, kComparison = false;
    static bool Apply(double l, double r, double &out) { return out = l + r, true; }
};
template <>
struct NumberOp<DatumMinus> {
    static constexpr bool kArithmetic = true, kComparison = false;
    static bool Apply(double l, double r, double &out) { return out = l - r, true; }
};
template <>
struct NumberOp<DatumTimes> {
    static constexpr bool kArithmetic = true, kComparison = false;
    static bool Apply(double l, double r, double &out) { return out = l * r, true; }
};
template <>
struct NumberOp<DatumDivides> {
    static constexpr bool kArithmetic = true, kComparison = false;
    static bool Apply(double l, double r, double &out) { return out = l / r, true; }
};
template <>
struct NumberOp<DatumModulus> {
    static constexpr bool kArithmetic = true, kComparison = false;
    // A zero divisor is the value class's error: take the general path.
    static bool Apply(double l, double r, double &out) {
        if (r == 0.0)
            return false;
        return ByWhole(l, r, WholeDivisor(r), out);
    }
    // Whole numbers within 2^53 have an exact integer remainder, which is
    // fmod's (sign of l, -0 included) at a fraction of its cost: the
    // divisor r as such a whole number (never 0), or 0.
    static int64_t WholeDivisor(double r) {
        if (!(std::fabs(r) < kExact))
            return 0;
        const auto ir = static_cast<int64_t>(r);
        return static_cast<double>(ir) == r ? ir : 0;
    }
    // Apply for a divisor r other than 0, whole as ir (or ir 0).
    static bool ByWhole(double l, double r, int64_t ir, double &out) {
        if (ir != 0 && std::fabs(l) < kExact) {
            const auto il = static_cast<int64_t>(l);
            if (static_cast<double>(il) == l) {
                const int64_t rem = il % ir;
                out = rem == 0 ? std::copysign(0.0, l) : static_cast<double>(rem);
                return true;
            }
        }
        out = std::fmod(l, r);
        return true;
    }
    static constexpr double kExact = 9007199254740992.0;
};
template <>
struct NumberOp<DatumPow> {
    static constexpr bool kArithmetic = true, kComparison = false;
    static bool Apply(double l, double r, double &out) { return out = std::pow(l, r), true; }
};
template <>
struct NumberOp<DatumLess> {
    static constexpr bool kArithmetic = false, kComparison = true;
    static bool Compare(double l, double r) { return l < r; }
};
template <>
struct NumberOp<DatumGreater> {
    static constexpr bool kArithmetic = false, kComparison = true;
    static bool Compare(double l, double r) { return r < l; }
};
template <>
struct NumberOp<DatumLessEqual> {
    static constexpr bool kArithmetic = false, kComparison = true;
    static bool Compare(double l, double r) { return !(r < l); }
};
template <>
struct NumberOp<DatumGreaterEqual> {
    static constexpr bool kArithmetic = false, kComparison = true;
    static bool Compare(double l, double r) { return !(l < r); }
};
template <>
struct NumberOp<DatumEqual> {
    static constexpr bool kArithmetic = false, kComparison = true;
    static bool Compare(double l, double r) { return l == r; }
};
template <>
struct NumberOp<DatumNotEqual> {
    static constexpr bool kArithmetic = false, kComparison = true;
    static bool Compare(double l, double r) { return !(l == r); }
};

// A comparison of two texts, as DatumString's Less and Equal decide it
// (ignoring ASCII case) and the envelope derives the others.
template <class F>
bool TextTruth(std::string_view left, std::string_view right) {
    if constexpr (std::is_same_v<F, DatumEqual>)
        return EqualIgnoreCase(left, right);
    else if constexpr (std::is_same_v<F, DatumNotEqual>)
        return !EqualIgnoreCase(left, right);
    else
        return NumberOp<F>::Compare(CompareIgnoreCase(left, right), 0);
}

template <class F>
class ExprUnary : public SubExpr {
public:
    explicit ExprUnary(Ptr<SubExpr> operand) : operand_(operand) {
        numeric_ = std::is_same_v<F, DatumNegate> && operand_->IsNumeric();
        pure_ = operand_->IsPure();
    }
    Datum Evaluate(ExprContext &context) const override {
        if (numeric_)
            if (const NumberResult number = ExprUnary::ComputeNumber(context); number.ok)
                return MakeNumber(number.value);
        const Datum operand = operand_->Evaluate(context);
        try {
            return F()(operand);
        } catch (const std::bad_cast &) {
            RaiseTypeMismatch(F::kSpelling, operand);
        } catch (const DatumUnsupported &) {
            RaiseTypeMismatch(F::kSpelling, operand);
        }
    }
    NumberResult ComputeNumber(ExprContext &context) const override {
        double value = 0;
        if (!numeric_ || !OperandNumber(*operand_, context, value))
            return {0, false};
        return {-value, true};
    }

private:
    Ptr<SubExpr> operand_;
};

template <class F>
class ExprBinary : public SubExpr {
public:
    ExprBinary(Ptr<SubExpr> left, Ptr<SubExpr> right) : left_(left), right_(right) {
        operandsNumeric_ = left_->IsNumeric() && right_->IsNumeric();
        numeric_ = NumberOp<F>::kArithmetic && operandsNumeric_;
        pure_ = left_->IsPure() && right_->IsPure();
        if (right_->GetShape() == Shape::kConstant)
            rightIsNumber_ = static_cast<const ExprConstant &>(*right_).Number(rightNumber_);
        if constexpr (std::is_same_v<F, DatumModulus>)
            if (rightIsNumber_ && rightNumber_ != 0.0)
                wholeRight_ = NumberOp<F>::WholeDivisor(rightNumber_);
    }
    Datum Evaluate(ExprContext &context) const override {
        if constexpr (NumberOp<F>::kArithmetic) {
            if (numeric_ && !textsSeen_)
                if (const NumberResult number = ExprBinary::ComputeNumber(context); number.ok)
                    return MakeNumber(number.value);
        } else if constexpr (NumberOp<F>::kComparison) {
            bool truth;
            if (ExprBinary::EvaluateTruth(context, truth))
                return MakeBool(truth);
        }
        return EvaluateValues(context);
    }
    bool EvaluateTruth(ExprContext &context, bool &out) const override {
        if constexpr (NumberOp<F>::kComparison) {
            double l, r;
            if (operandsNumeric_ && !textsSeen_ && RightNumber(context, r) &&
                OperandNumber(*left_, context, l)) {
                out = NumberOp<F>::Compare(l, r);
                return true;
            }
            return pure_ && ValueTruth(context, out);
        } else {
            (void)context;
            (void)out;
            return false;
        }
    }
    const SubExpr *NumberUpdateTarget() const override {
        if (!numeric_)
            return nullptr;
        return left_->GetShape() == Shape::kId ? left_.Get() : left_->NumberUpdateTarget();
    }
    NumberCompare ConstantComparison(const SubExpr *&name, double &constant) const override {
        if constexpr (NumberOp<F>::kComparison) {
            if (operandsNumeric_ && rightIsNumber_ && left_->GetShape() == Shape::kId) {
                name = left_.Get();
                constant = rightNumber_;
                if constexpr (std::is_same_v<F, DatumLess>)
                    return &SubExpr::LessCompare;
                else
                    return [](double l, double r) { return NumberOp<F>::Compare(l, r); };
            }
        }
        (void)name;
        (void)constant;
        return nullptr;
    }
    const SubExpr *LinkOf(UpdateLink &link) const override {
        if constexpr (NumberOp<F>::kArithmetic) {
            if (numeric_) {
                link.step = Step();
                link.operand = rightIsNumber_ ? nullptr : right_.Get();
                link.constant = rightNumber_;
                return left_.Get();
            }
        }
        (void)link;
        return nullptr;
    }
    NumberResult UpdateNumber(ExprContext &context, double value) const override {
        if constexpr (NumberOp<F>::kArithmetic) {
            double r;
            if (!numeric_ || !RightNumber(context, r))
                return {0, false};
            if (left_->GetShape() != Shape::kId) {
                const NumberResult left = left_->UpdateNumber(context, value);
                if (!left.ok)
                    return left;
                value = left.value;
            }
            double out = 0;
            const bool ok = Operate(value, r, out);
            return {out, ok};
        } else {
            (void)context;
            (void)value;
            return {0, false};
        }
    }
    NumberResult ComputeNumber(ExprContext &context) const override {
        if constexpr (NumberOp<F>::kArithmetic) {
            double l, r, out = 0;
            if (!numeric_ || textsSeen_ || !RightNumber(context, r) || !OperandNumber(*left_, context, l))
                return {0, false};
            const bool ok = Operate(l, r, out);
            return {out, ok};
        } else {
            (void)context;
            return {0, false};
        }
    }

private:
    // The general path: the operands' values and the operation on them.
    [[gnu::always_inline]] Datum EvaluateValues(ExprContext &context) const {
        OperandValues values(*left_, *right_, context);
        const Datum &left = values.Left(), &right = values.Right();
        if constexpr (NumberOp<F>::kComparison) {
            if (IsTextValue(left) && IsTextValue(right)) {
                textsSeen_ = true;
                return MakeBool(TextTruth<F>(TextOf(left), TextOf(right)));
            }
            textsSeen_ = false;
        } else if constexpr (std::is_same_v<F, DatumPlus>) {
            if (IsTextValue(left) && IsTextValue(right)) {
                textsSeen_ = true;
                return JoinTexts(values.OwnedLeft(), left, right);
            }
            textsSeen_ = false;
        }
        if constexpr (NumberOp<F>::kArithmetic) {
            // Numbers from operands off the number path (a call's result).
            // An operand evaluated here takes the result, in its own letter
            // when nobody else shares it (SetNumber's rule).
            double out;
            if (IsNumberValue(left) && IsNumberValue(right) &&
                NumberOp<F>::Apply(NumberOf(left), NumberOf(right), out)) {
                if (Datum *evaluated = values.Evaluated()) {
                    evaluated->SetNumber(out);
                    return std::move(*evaluated);
                }
                return MakeNumber(out);
            }
        }
        return Apply(left, right);
    }
    // The truth of a comparison of pure operands of any values (evaluating
    // them again costs only time): texts and numbers compared here, other
    // values through their operation, whose value is the truth when it is
    // a boolean. Out of line, so that the number path stays small.
    [[gnu::noinline]] bool ValueTruth(ExprContext &context, bool &out) const {
        if constexpr (NumberOp<F>::kComparison) {
            OperandValues values(*left_, *right_, context);
            const Datum &left = values.Left(), &right = values.Right();
            if (IsTextValue(left) && IsTextValue(right)) {
                textsSeen_ = true;
                out = TextTruth<F>(TextOf(left), TextOf(right));
                return true;
            }
            textsSeen_ = false;
            if (IsNumberValue(left) && IsNumberValue(right)) {
                out = NumberOp<F>::Compare(NumberOf(left), NumberOf(right));
                return true;
            }
            const Datum value = Apply(left, right);
            if (!value.IsA<DatumBool>())
                return false;
            out = static_cast<const DatumBool &>(value.Letter()).Value();
            return true;
        } else {
            (void)context;
            (void)out;
            return false;
        }
    }
    // The operation as a step of a value by an operand.
    static NumberStep Step() {
        if constexpr (std::is_same_v<F, DatumPlus>)
            return &SubExpr::AddStep;
        else if constexpr (std::is_same_v<F, DatumMinus>)
            return &SubExpr::SubtractStep;
        else
            return [](double &value, double r) { return NumberOp<F>::Apply(double(value), r, value); };
    }
    // The operation on two numbers: % by a whole constant skips the
    // divisor's checks.
    [[gnu::always_inline]] bool Operate(double l, double r, double &out) const {
        if constexpr (std::is_same_v<F, DatumModulus>)
            if (wholeRight_ != 0)
                return NumberOp<F>::ByWhole(l, r, wholeRight_, out);
        return NumberOp<F>::Apply(l, r, out);
    }
    // The right operand's number: a number constant is kept in the node.
    [[gnu::always_inline]] bool RightNumber(ExprContext &context, double &out) const {
        if (rightIsNumber_) {
            out = rightNumber_;
            return true;
        }
        return OperandNumber(*right_, context, out);
    }
    // The operator's own operation on two values, its errors named.
    static Datum Apply(const Datum &left, const Datum &right) {
        try {
            return F()(left, right);
        } catch (const std::bad_cast &) {
            RaiseTypeMismatch(F::kSpelling, left, right);
        } catch (const DatumUnsupported &) {
            RaiseTypeMismatch(F::kSpelling, left, right);
        }
    }

    Ptr<SubExpr> left_;
    Ptr<SubExpr> right_;
    bool operandsNumeric_ = false;
    bool rightIsNumber_ = false;
    double rightNumber_ = 0;
    // For %: the constant divisor as a whole number (WholeDivisor), or 0.
    int64_t wholeRight_ = 0;
    // The last values were texts: the number path is not tried (it would
    // only fail) until other values come.
    mutable bool textsSeen_ = false;
};

// and/or: the left value must be a boolean; the right side runs only when
// the left one does not decide.
class ExprLogicalAnd : public SubExpr {
public:
    ExprLogicalAnd(Ptr<SubExpr> left, Ptr<SubExpr> right) : left_(left), right_(right) {
        pure_ = left_->IsPure() && right_->IsPure();
    }
    Datum Evaluate(ExprContext &context) const override;

private:
    Ptr<SubExpr> left_;
    Ptr<SubExpr> right_;
};

class ExprLogicalOr : public SubExpr {
public:
    ExprLogicalOr(Ptr<SubExpr> left, Ptr<SubExpr> right) : left_(left), right_(right) {
        pure_ = left_->IsPure() && right_->IsPure();
    }
    Datum Evaluate(ExprContext &context) const override;

private:
    Ptr<SubExpr> left_;
    Ptr<SubExpr> right_;
};

// A call by name. The function is resolved at the first evaluation and kept
// with the context that resolved it; another context resolves again.
class ExprFunctionBase : public SubExpr {
public:
    ExprFunctionBase(std::string name, Ptr<SubExprList> args) : name_(std::move(name)), args_(args) {
        argsPure_ = true;
        for (const Ptr<SubExpr> &arg : *args_)
            argsPure_ = argsPure_ && arg->IsPure();
    }
    Datum Evaluate(ExprContext &context) const override;
    virtual BuiltinFunction Resolve(ExprContext &context, const std::string &name) const = 0;
    const std::string &Name() const noexcept { return name_; }

protected:
    // The fixed start of the unknown-name error.
    virtual const char *UnknownText() const = 0;
    virtual const char *PrefixText() const = 0;

private:
    // Evaluate for every call but that of a script function resolved before.
    [[gnu::noinline]] Datum ResolveAndCall(ExprContext &context) const;

    std::string name_;
    Ptr<SubExprList> args_;
    mutable BuiltinFunction cached_ = nullptr;
    // When the name is a script function: that function, called directly
    // (a script's functions are never taken out of its table).
    mutable const ScriptFn *scriptFn_ = nullptr;
    // The same when its arguments fit a frame on the native stack (the
    // common case, taken without ResolveAndCall); bindsAll_ when the
    // function has a parameter for each of them.
    mutable const ScriptFn *directFn_ = nullptr;
    mutable bool bindsAll_ = false;
    // Room the call's bindings need: the arguments and the parameters.
    mutable size_t slotsNeeded_ = 0;
    // No argument runs script code: they are built in their bindings.
    bool argsPure_ = false;
    mutable uint64_t cachedSerial_ = 0;
};

class ExprFunction : public ExprFunctionBase {
public:
    using ExprFunctionBase::ExprFunctionBase;
    BuiltinFunction Resolve(ExprContext &context, const std::string &name) const override;

protected:
    const char *UnknownText() const override;
    const char *PrefixText() const override;
};

class ExprNew : public ExprFunctionBase {
public:
    using ExprFunctionBase::ExprFunctionBase;
    BuiltinFunction Resolve(ExprContext &context, const std::string &name) const override;

protected:
    const char *UnknownText() const override;
    const char *PrefixText() const override;
};

class ExprMethod : public SubExpr {
public:
    ExprMethod(Ptr<SubExpr> object, std::string name, Ptr<SubExprList> args)
        : object_(object), name_(std::move(name)), args_(args) {}
    Datum Evaluate(ExprContext &context) const override;

private:
    Ptr<SubExpr> object_;
    std::string name_;
    Ptr<SubExprList> args_;
};

// The value of a holder's tree. std::bad_cast (a value of the wrong class
// for an operator) becomes an xmsg here; xmsg and Stmt::X pass unchanged.
Datum EvalSubExpr(const Expr &holder, ExprContext &context);
// The xmsg EvalSubExpr raises for a std::bad_cast out of a tree.
[[noreturn]] void RaiseOperandMismatch();
inline void EvalSubExpr(Datum &result, const Expr &holder, ExprContext &context) {
    result = EvalSubExpr(holder, context);
}
// Evaluates the nodes first to last into args.
void EvalArgList(ExprFnArgList &args, const SubExprList &nodes, ExprContext &context);
// Puts "<contextText>: " and the error's text (with its throw site, the
// first time) in front of the caught exception's text, in the same object.
void PrefixExceptionText(const std::string &contextText, xmsg &x);
// A literal as a syntax error names it: "number 5", "string \"abc\"" (a
// long text cut, with "..." behind it).
std::string DescribeLiteral(const Datum &value);
// The null value of this thread, for copies that need no allocation.
const Datum &SharedNull();
// Inside a handler: a text for the exception being handled when it is no
// xmsg (a type mismatch, or an unexpected error with its throw site).
std::string ForeignExceptionText();
