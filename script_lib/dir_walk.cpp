/*
 * Lets a script walk the entries of one folder through an object whose methods read the current
 * entry. Constructing a walk only stores its settings; the first query or Next calls Start, which
 * opens the search and moves on to the first entry the filter accepts. Methods that read an entry
 * go through Entry, which checks the arguments, starts the walk if needed and raises an error at
 * the end. Copies of the script object share one DirItr, so advancing one moves them all.
 */
#include "script_lib/dir_walk.h"

#include <ctime>

#include "core/str_printf.h"
#include "platform/kernel.h"
#include "platform/win_error.h"
#include "platform/xmsg.h"
#include "script/builtin.h"
#include "script/script.h"

DirItr::DirItr(std::string directory, std::string pattern, Ptr<MatchFn> match)
    : directory_(std::move(directory)), pattern_(std::move(pattern)), match_(match) {
    // The empty case comes first because back() needs at least one character. A folder "logs"
    // becomes "logs/", so that Start can simply append the pattern.
    if (directory_.empty())
        directory_ = kDefaultDirectory;
    else if (directory_.back() != '/' && directory_.back() != '\\')
        directory_ += '/';
    if (pattern_.empty())
        pattern_ = kDefaultPattern;
}

DirItr::~DirItr() { FindClose(handle_); }

// Runs after data_ has been filled, so the filter judges the entry the walk now stands on. Without
// a filter every entry passes.
bool DirItr::Accepts() { return match_.Get() == nullptr || (*match_)(*this); }

void DirItr::Start() {
    // Set before the filter runs, so a filter that queries this same walk finds it started and
    // does not start it again.
    started_ = true;
    handle_ = FindFirstFile(directory_ + pattern_, data_);
    if (handle_ == kInvalidFindHandle) {
        atEnd_ = true;  // missing, unreadable or empty: the walk just ends
        return;
    }
    if (!Accepts())
        Step();
}

void DirItr::Step() {
    // Passes over rejected entries until one is accepted or the search gives no more. Once atEnd_
    // is set, further steps do nothing.
    while (!atEnd_) {
        if (!FindNextFile(handle_, data_)) {
            atEnd_ = true;
            return;
        }
        if (Accepts())
            return;
    }
}

bool DirItr::AtEnd() {
    if (!started_)
        Start();
    return atEnd_;
}

// Does not check for the end; callers ask AtEnd first, as RequireEntry does.
const FindData &DirItr::GetFindData() {
    if (!started_)
        Start();
    return data_;
}

void DirItr::Advance() {
    // Starting already lands on the first accepted entry, so a further Step would skip it.
    if (!started_) {
        Start();
        return;
    }
    Step();
}

// Goes through whole Unix seconds and a std::tm, so fractions of a second are lost.
Datum FileTimeToDatum(const FileTime &time) {
    std::tm local{};
    if (!LocalTime(time.ToUnixSeconds(), local))
        VTHROW(xmsg(StrPrintf("cannot convert a file time to local time (error %u)", GetLastError())));
    SystemTime st = SystemTimeFromTm(local);
    return MakeDatum<DatumDateTime>(st);
}

// The walk passed in is ignored: the expression sees just what its context offers. context_ is a
// plain pointer, so the context must outlive the walk. A result that is not a bool is an error.
bool DatumDirectoryIterator::ExprMatchFn::operator()(const DirItr &) {
    const Datum value = EvalSubExpr(*expr_, *context_);
    return RequireBool(value, "the filter of a directory walk").Value();
}

void DatumDirectoryIterator::RequireEntry() const {
    if (walk_->AtEnd())
        VTHROW(xmsg(std::string(TypeName()) + ": the walk is at its end, there is no current entry"));
}

namespace {

// The cast is unchecked, so the handlers below must be given a DatumDirectoryIterator as self.
const DatumDirectoryIterator &IterOf(const Datum &self) { return static_cast<const DatumDirectoryIterator &>(self); }

// The current entry, after the argument and end checks.
const FindData &Entry(const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    const DatumDirectoryIterator &it = IterOf(self);
    it.RequireEntry();
    return it.Walk().GetFindData();
}

template <uint32_t Bit>
void HasAttribute(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = MakeBool((Entry(self, args).attributes & Bit) != 0);
}

void AtEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(IterOf(self).Walk().AtEnd());
}

void CreationTime(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = FileTimeToDatum(Entry(self, args).creationTime);
}
void LastAccessTime(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = FileTimeToDatum(Entry(self, args).lastAccessTime);
}
void LastWriteTime(Datum &result, const Datum &self, ExprFnArgList &args) {
    result = FileTimeToDatum(Entry(self, args).lastWriteTime);
}

void Directory(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(IterOf(self).Walk().Directory());
}

void Pattern(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(IterOf(self).Walk().Pattern());
}

void Name(Datum &result, const Datum &self, ExprFnArgList &args) { result = MakeString(Entry(self, args).fileName); }

// An entry without an alternate name answers with its full name.
void ShortName(Datum &result, const Datum &self, ExprFnArgList &args) {
    const FindData &entry = Entry(self, args);
    result = MakeString(entry.alternateFileName.empty() ? entry.fileName : entry.alternateFileName);
}

void Size(Datum &result, const Datum &self, ExprFnArgList &args) {
    const FindData &entry = Entry(self, args);
    // The high half counts units of 2^32: high 1 and low 5 give 4294967301. Working in double
    // avoids 32-bit overflow, and sizes are exact up to 2^53.
    result = MakeNumber(static_cast<double>(entry.SizeHigh()) * 4294967296.0 + entry.SizeLow());
}

// At the end this is no error and the walk stays there. The result shares this walk, so calls can
// be chained.
void Next(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    IterOf(self).Walk().Advance();
    result = self;
}

constexpr MethodEntry kMethods[] = {
    {"AtEnd", AtEnd},
    {"CreationTime", CreationTime},
    {"Directory", Directory},
    {"IsArchive", HasAttribute<kFileAttributeArchive>},
    {"IsCompressed", HasAttribute<kFileAttributeCompressed>},
    {"IsDirectory", HasAttribute<kFileAttributeDirectory>},
    {"IsHidden", HasAttribute<kFileAttributeHidden>},
    {"IsNormal", HasAttribute<kFileAttributeNormal>},
    {"IsReadOnly", HasAttribute<kFileAttributeReadOnly>},
    {"IsSystem", HasAttribute<kFileAttributeSystem>},
    {"IsTemporary", HasAttribute<kFileAttributeTemporary>},
    {"LastAccessTime", LastAccessTime},
    {"LastWriteTime", LastWriteTime},
    {"Name", Name},
    {"Next", Next},
    {"Pattern", Pattern},
    {"ShortName", ShortName},
    {"Size", Size},
};

}  // namespace

Datum DatumDirectoryIterator::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> DirectoryIteratorMethodTable() { return kMethods; }
