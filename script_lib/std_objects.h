// Script objects made by the standard constructors: an expression compiled
// at run time, the whole contents of a file, and a reference to a callable
// function.
#pragma once

#include <string>

#include "core/buf.h"
#include "core/datum_method.h"
#include "core/ptr.h"
#include "script/builtin.h"
#include "script/expr.h"

// An expression compiled from text. Evaluated, it sees the names of the
// code that evaluates it at that moment, not of the place that made it.
class DatumExpr : public DatumMethod {
public:
    // Compiles the text; the expression language's errors pass through.
    explicit DatumExpr(const std::string &text);
    explicit DatumExpr(Ptr<Expr> expr) : expr_(expr) {}

    const Expr &Expression() const noexcept { return *expr_; }
    const Ptr<Expr> &SharedExpression() const noexcept { return expr_; }
    // Evaluates in context, counted against the script call-depth limit.
    Datum Evaluate(ExprContext &context) const;

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumExpr(expr_); }
    static const char *StaticTypeName() noexcept { return "expression"; }

private:
    Ptr<Expr> expr_;
};

// A file's bytes, exactly as many as the file holds (no terminator), with
// the name the file was loaded under. Copies share the bytes.
class FileImage : public PtrArray<char> {
public:
    explicit FileImage(std::string name) : PtrArray<char>(0), name_(std::move(name)) {}
    FileImage(std::string name, const PtrArray<char> &bytes) : PtrArray<char>(bytes), name_(std::move(name)) {}
    const std::string &Name() const noexcept { return name_; }

private:
    std::string name_;
};

// Loads a whole file. Each failing step (open, measure, read, close)
// raises xmsg naming the file and the system's reason; an empty file loads
// as an empty image. Files of 2 GiB or more are refused.
FileImage LoadFileImage(const std::string &name);

// A Buf over the bytes of a file image, shared, not copied.
class BufPtrArrayChar : public Buf {
public:
    explicit BufPtrArrayChar(const PtrArray<char> &bytes) : bytes_(bytes) {}
    // Never null, also for an empty image: a null data pointer would post
    // as SQL NULL.
    const char *Data() const override;
    uint32_t Length() const override { return static_cast<uint32_t>(bytes_.Size()); }

private:
    PtrArray<char> bytes_;
};

class DatumFileImage : public DatumMethod {
public:
    explicit DatumFileImage(const std::string &path) : image_(LoadFileImage(path)) {}
    explicit DatumFileImage(const FileImage &image) : image_(image) {}

    const FileImage &Image() const noexcept { return image_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    Ptr<Buf> RawBuf() const override;
    Ptr<Buf> AsBuf() const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumFileImage(image_); }
    static const char *StaticTypeName() noexcept { return "fileimage"; }

private:
    FileImage image_;
};

// A function found by name in the calling context (every level of it, the
// script's own functions included). Called, it passes its arguments on
// under the name it refers to.
class DatumFunc : public DatumMethod {
public:
    // xmsg naming the function when the context finds none.
    DatumFunc(const std::string &name, ExprContext &context);
    DatumFunc(std::string name, BuiltinFunction function) : name_(std::move(name)), function_(function) {}

    const std::string &Name() const noexcept { return name_; }
    BuiltinFunction Function() const noexcept { return function_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumFunc(name_, function_); }
    static const char *StaticTypeName() noexcept { return "function"; }

private:
    std::string name_;
    BuiltinFunction function_;
};

// The method tables, for the table-order tests and the reference check.
std::span<const MethodEntry> ExprMethodTable();
std::span<const MethodEntry> FileImageMethodTable();
std::span<const MethodEntry> FuncMethodTable();
