#include "script_lib/std_objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "core/str_printf.h"
#include "platform/xmsg.h"
#include "script/expr_parse.h"
#include "script/script_context.h"
#include "script_lib/arg_readers.h"

// ---------------------------------------------------------------- expression

namespace {

Ptr<Expr> CompileExpression(const std::string &text) {
    Ptr<SubExpr> node;
    ParseExpressionText(node, text.c_str());
    return Ptr<Expr>(new Expr(node));
}

// The context of a method call; every call node records one.
ExprContext &CallContext(const ExprFnArgList &args) {
    // Checked before the dereference below, so a list without a context ends in a script error
    // that names the call.
    if (args.Context() == nullptr)
        VTHROW(xmsg(args.Name() + ": called without an evaluation context"));
    return *args.Context();
}

void ExprEvaluate(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // The unchecked cast relies on DatumExpr::CallMethod passing *this as self; the table entry
    // must not be run on another kind of Datum.
    result = static_cast<const DatumExpr &>(self).Evaluate(CallContext(args));
}

constexpr MethodEntry kExprMethods[] = {
    {"Evaluate", ExprEvaluate},
};

}  // namespace

DatumExpr::DatumExpr(const std::string &text) : expr_(CompileExpression(text)) {}

Datum DatumExpr::Evaluate(ExprContext &context) const {
    // An expression may evaluate an expression object, itself included:
    // each level counts as a call, so a loop ends in the depth error.
    CallDepthGuard depth("Evaluate");
    // The guard is still alive here: the return value is built before locals are destroyed, so
    // nested evaluations are counted on top of this one.
    return EvalSubExpr(*expr_, context);
}

Datum DatumExpr::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kExprMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> ExprMethodTable() { return kExprMethods; }

// ---------------------------------------------------------------- file image

namespace {

// The error number is a parameter, so a caller can pass a fixed code such as EISDIR as well as
// errno.
[[noreturn]] void ThrowFileError(const char *what, const std::string &name, int error) {
    VTHROW(xmsg(StrPrintf("cannot %s the file %s: %s (error %d)", what, name.c_str(), std::strerror(error), error)));
}

// Closes the descriptor on every way out of LoadFileImage, exceptions included. A negative fd
// means there is nothing to close. Keep one instance per descriptor, since a copy would close it
// twice.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr size_t kMaxImageSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());

[[noreturn]] void ThrowTooLarge(const std::string &name, long long size) {
    VTHROW(xmsg(StrPrintf("cannot load the file %s: it holds %lld bytes, more than the %zu a file image can hold",
                          name.c_str(), size, kMaxImageSize)));
}

// Reads up to size bytes at bytes; fewer only at the end of the file.
size_t ReadUpTo(int fd, const std::string &name, char *bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError("read", name, errno);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Files of /proc and /sys say they hold 0 bytes and yet have a text: read
// them to their end.
PtrArray<char> ReadToEnd(int fd, const std::string &name) {
    std::string text;
    size_t done = 0;
    for (;;) {
        text.resize(std::min(kMaxImageSize + 1, std::max<size_t>(4096, 2 * done)));
        done += ReadUpTo(fd, name, text.data() + done, text.size() - done);
        if (done > kMaxImageSize)
            ThrowTooLarge(name, static_cast<long long>(done));
        if (done < text.size())
            break;
    }
    PtrArray<char> bytes(done);
    std::memcpy(bytes.Get(), text.data(), done);
    return bytes;
}

}  // namespace

FileImage LoadFileImage(const std::string &name) {
    // Opened without waiting, so a FIFO given as the name is refused below
    // instead of hanging the script until some writer comes.
    FdCloser file{::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        ThrowFileError("open", name, errno);
    struct stat info;
    if (::fstat(file.fd, &info) != 0)
        ThrowFileError("measure", name, errno);
    if (S_ISDIR(info.st_mode))
        ThrowFileError("read", name, EISDIR);
    // A device, FIFO or socket has no size and may never end (/dev/zero).
    if (!S_ISREG(info.st_mode))
        VTHROW(xmsg(StrPrintf("cannot load the file %s: it is not a regular file (a device, FIFO or socket)",
                              name.c_str())));
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > kMaxImageSize)
        ThrowTooLarge(name, static_cast<long long>(info.st_size));
    PtrArray<char> bytes(0);
    if (info.st_size == 0) {
        bytes = ReadToEnd(file.fd, name);
    } else {
        const size_t size = static_cast<size_t>(info.st_size);
        bytes = PtrArray<char>(size);
        // One read may return less than asked (and never more than about
        // 2 GiB): read until the measured size is in.
        const size_t done = ReadUpTo(file.fd, name, bytes.Get(), size);
        if (done < size)
            VTHROW(xmsg(StrPrintf("cannot read the file %s: it ended after %zu of its %zu bytes (it changed while "
                                  "being read)",
                                  name.c_str(), done, size)));
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        ThrowFileError("close", name, errno);
    return FileImage(name, bytes);
}

const char *BufPtrArrayChar::Data() const {
    static const char kEmpty[1] = {0};
    return bytes_.Size() > 0 ? bytes_.Get() : kEmpty;
}

namespace {

const FileImage &ImageOf(const Datum &self) { return static_cast<const DatumFileImage &>(self).Image(); }

void FileImageSize(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeNumber(ImageOf(self).Size());
}

// Every byte, zero bytes included.
void FileImageContents(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const FileImage &image = ImageOf(self);
    // The length is passed explicitly because the image has no terminator to stop at.
    result = MakeString(std::string(image.Get(), static_cast<size_t>(image.Size())));
}

constexpr MethodEntry kFileImageMethods[] = {
    {"Contents", FileImageContents},
    {"Size", FileImageSize},
};

}  // namespace

Datum DatumFileImage::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kFileImageMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

Ptr<Buf> DatumFileImage::RawBuf() const { return Ptr<Buf>(new BufPtrArrayChar(image_)); }
Ptr<Buf> DatumFileImage::AsBuf() const { return RawBuf(); }

std::span<const MethodEntry> FileImageMethodTable() { return kFileImageMethods; }

// ---------------------------------------------------------------- function

namespace {

BuiltinFunction FindOrThrow(const std::string &name, ExprContext &context) {
    BuiltinFunction fn = context.FindFunction(name);
    if (fn == nullptr)
        VTHROW(xmsg("no function of this name is known here: " + name));
    return fn;
}

const DatumFunc &FuncOf(const Datum &self) { return static_cast<const DatumFunc &>(self); }

void FuncCall(Datum &result, const Datum &self, ExprFnArgList &args) {
    const DatumFunc &fn = FuncOf(self);
    ExprContext &context = CallContext(args);
    // Renamed after CallContext, whose error therefore still carries the method's name, and before
    // the call, so the function sees its own name in args. The argument count is left to the
    // function, as this method cannot know it.
    args.SetName(fn.Name());
    fn.Function()(result, context, args);
}

void FuncName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(FuncOf(self).Name());
}

constexpr MethodEntry kFuncMethods[] = {
    {"Call", FuncCall},
    {"Name", FuncName},
};

}  // namespace

DatumFunc::DatumFunc(const std::string &name, ExprContext &context)
    : name_(name), function_(FindOrThrow(name, context)) {}

Datum DatumFunc::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kFuncMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> FuncMethodTable() { return kFuncMethods; }

// ---------------------------------------------------------------- readers

int32_t ArgAsInt32(const ExprFnArgList &args, std::size_t i) {
    const double value = ArgAsNumber(args, i);
    const auto whole = TruncateChecked(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    // i counts from 0 but the message counts from 1: a bad value at i = 0 is reported as argument
    // 1.
    if (!whole)
        VTHROW(xmsg(StrPrintf("argument %zu must be a whole number from %d to %d, not %g", i + 1,
                              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value)));
    return static_cast<int32_t>(*whole);
}

const std::string &ArgAsPath(const ExprFnArgList &args, std::size_t i) {
    const std::string &path = ArgAsString(args, i);
    if (path.find('\0') != std::string::npos)
        VTHROW(xmsg(StrPrintf("argument %zu names a file and may not hold a zero byte", i + 1)));
    return path;
}
