#include "script_lib/file_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/str_printf.h"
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

// The open file and its read buffer, shared by the copies of one reader.
struct DatumFileIn::Reader {
    int fd = -1;
    size_t maxLine = 0;
    std::vector<char> buffer = std::vector<char>(size_t{64} << 10);
    size_t at = 0, end = 0;
    bool atEnd = false;

    ~Reader() {
        if (fd >= 0)
            ::close(fd);
    }
    // False at the end of the file; throws on a read error.
    bool Fill(const std::string &name) {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                VTHROW(xmsg(kReadErrorText + name));
            at = 0;
            end = static_cast<size_t>(n);
            return n > 0;
        }
    }
};

DatumFileIn::DatumFileIn(const std::string &path, size_t maxLineBytes) : name_(path) {
    // Opened without waiting, so a FIFO is refused below instead of hanging
    // the script until a writer comes; a folder, a device (/dev/zero never
    // ends) or a socket is no text file either.
    auto reader = std::make_shared<Reader>();
    reader->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (reader->fd < 0 || ::fstat(reader->fd, &st) != 0)
        VTHROW(xmsg(kOpenErrorText + path));
    if (!S_ISREG(st.st_mode))
        VTHROW(xmsg(kOpenErrorText + path + " (it is not a regular file: a folder, device, FIFO or socket)"));
    reader->maxLine = maxLineBytes;
    reader_ = std::move(reader);
}

bool DatumFileIn::AtEnd() const { return reader_->atEnd; }

std::string DatumFileIn::ReadLine() const {
    Reader &in = *reader_;
    std::string line;
    bool sawLineEnd = false;
    while (!sawLineEnd) {
        if (in.at == in.end && !in.Fill(name_)) {
            in.atEnd = true;
            break;
        }
        const char *from = in.buffer.data() + in.at;
        const size_t available = in.end - in.at;
        const void *lf = std::memchr(from, '\n', available);
        const size_t take = lf ? static_cast<size_t>(static_cast<const char *>(lf) - from) : available;
        if (line.size() + take > in.maxLine)
            VTHROW(xmsg(StrPrintf("%s%s: a line is longer than %zu bytes", kReadErrorText, name_.c_str(),
                                  in.maxLine)));
        line.append(from, take);
        in.at += take;
        if (lf) {
            ++in.at;
            sawLineEnd = true;
        }
    }
    // Text files written on Windows end their lines in CR LF.
    if (sawLineEnd && !line.empty() && line.back() == '\r')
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
