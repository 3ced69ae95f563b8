/*
 * Lets a script read a text file line by line. The constructor opens the file or raises an error
 * with its path, and the script then calls ReadLine until AtEnd is true.
 */
#include "script_lib/file_in.h"

#include <sys/stat.h>

#include "platform/xmsg.h"
#include "script/builtin.h"

namespace {

constexpr const char *kOpenErrorText = "cannot open the file for reading: ";
constexpr const char *kReadErrorText = "cannot read the file: ";

const DatumFileIn &AsFile(const Datum &self) { return static_cast<const DatumFileIn &>(self); }

void FileAtEnd(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeBool(AsFile(self).AtEnd());
}

void FileReadLine(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(AsFile(self).ReadLine());
}

void FileName(Datum &result, const Datum &self, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeString(AsFile(self).Name());
}

constexpr MethodEntry kFileInMethods[] = {
    {"AtEnd", FileAtEnd},
    {"Name", FileName},
    {"ReadLine", FileReadLine},
};

}  // namespace

DatumFileIn::DatumFileIn(const std::string &path) : name_(path) {
    // A folder opens in the good state and fails only at the first read.
    struct stat st {};
    // A failing stat is not reported here; the open below then decides.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        VTHROW(xmsg(kOpenErrorText + path));
    stream_ = std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!stream_->good())
        VTHROW(xmsg(kOpenErrorText + path));
}

// At the end of the file this returns empty text, just like a blank line, so callers must ask
// AtEnd. A last line without a line feed is returned whole, and a CR at its end is kept.
std::string DatumFileIn::ReadLine() const {
    std::string line;
    std::ifstream &in = *stream_;
    for (;;) {
        // Kept as int so that a byte 0xFF, read as 255, differs from the end-of-file value.
        const int c = in.get();
        // Tested first because a read error also returns the end-of-file value and would pass for
        // a normal end.
        if (in.bad())
            VTHROW(xmsg(kReadErrorText + name_));
        if (c == std::char_traits<char>::eof() || c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    // Text files written on Windows end their lines in CR LF.
    if (!line.empty() && line.back() == '\r' && !in.eof())
        line.pop_back();
    return line;
}

Datum DatumFileIn::CallMethod(const std::string &name, ExprFnArgList &args) const {
    Datum result;
    if (CallFromTable(kFileInMethods, name, args, result))
        return result;
    return DatumMethod::CallMethod(name, args);
}

std::span<const MethodEntry> FileInMethodTable() { return kFileInMethods; }
