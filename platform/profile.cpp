#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win_error.h"

namespace {
enum class LineKind { Other, Comment, Section, Entry };

struct IniLine {
    // The only field Store writes. Changing name or value alone would not reach the file, so an
    // edited line is built anew with ParseLine.
    std::string raw;  // as read, without the line end
    LineKind kind = LineKind::Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // trimmed text behind '=' (entries only)
    bool hasEquals = false;
};

struct IniFile {
    std::vector<IniLine> lines;
    // The first line end found ("\n", "\r\n" or a lone "\r", as old Mac
    // editors write); every line is written back with it.
    std::string eol = "\n";
    // A UTF-8 byte-order mark in front (editors on Windows write one); it is
    // not part of the first line and is written back as found.
    bool bom = false;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, whatever the locale; bytes of 0x80 and above, as in UTF-8 names, must
        // match exactly.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view Unquote(std::string_view v) {
    // The size test keeps a lone quote, which is both front and back, from being stripped. One
    // pair goes at most: "'a'" becomes 'a' with its single quotes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

IniLine ParseLine(std::string raw) {
    IniLine line;
    // A zero byte ends what a line says (as it ends a C string), so a
    // section read, whose entries end in zeros, cannot get an extra entry
    // out of it; the raw line is written back as it was.
    std::string_view t = Trim(std::string_view(raw).substr(0, raw.find('\0')));
    if (!t.empty() && t.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (!t.empty() && t.front() == '[') {
        line.kind = LineKind::Section;
        std::string_view inner = t.substr(1);
        size_t close = inner.find(']');
        line.name = std::string(Trim(inner.substr(0, close)));
    } else if (!t.empty()) {
        line.kind = LineKind::Entry;
        size_t eq = t.find('=');
        line.hasEquals = eq != std::string_view::npos;
        line.name = std::string(Trim(t.substr(0, eq)));
        if (line.hasEquals)
            line.value = std::string(Trim(t.substr(eq + 1)));
    }
    line.raw = std::move(raw);
    return line;
}

// The sections a read batch keeps; empty: every line.
using SectionFilter = std::vector<std::string>;

bool Wanted(const SectionFilter &filter, std::string_view section) {
    if (filter.empty())
        return true;
    for (const std::string &s : filter)
        if (EqualNoCase(s, section))
            return true;
    return false;
}

// Reads the file a chunk at a time, splitting lines at LF, CR LF or a lone
// CR; false with the last error set when it cannot be read (a missing file
// included). Anything but a regular file (a FIFO, a device, a folder) is
// refused without reading, so nothing can block or feed it for ever. With
// a filter only the lines of those sections are kept.
bool Load(const std::string &file, IniFile &ini, const SectionFilter &filter = {}) {
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, file);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        SetLastErrorFromErrno(err, file);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        SetLastError(WinError::AccessDenied);
        return false;
    }
    std::string line;
    bool first = true, pendingCr = false, keep = filter.empty();
    auto endLine = [&](std::string_view eol) {
        if (first) {
            if (std::string_view(line).substr(0, kUtf8Bom.size()) == kUtf8Bom) {
                ini.bom = true;
                line.erase(0, kUtf8Bom.size());
            }
            if (!eol.empty())
                ini.eol = eol;
            first = false;
        }
        IniLine parsed = ParseLine(std::move(line));
        line.clear();
        if (parsed.kind == LineKind::Section && !filter.empty())
            keep = Wanted(filter, parsed.name);
        if (keep)
            ini.lines.push_back(std::move(parsed));
    };
    std::vector<char> chunk(1 << 16);
    for (;;) {
        ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int err = errno;
            close(fd);
            SetLastErrorFromErrno(err == 0 ? EIO : err);
            return false;
        }
        if (got == 0)
            break;
        std::string_view data(chunk.data(), static_cast<size_t>(got));
        size_t i = 0;
        if (pendingCr) {
            pendingCr = false;
            if (data.front() == '\n') {
                endLine("\r\n");
                i = 1;
            } else {
                endLine("\r");
            }
        }
        while (i < data.size()) {
            size_t j = data.find_first_of("\r\n", i);
            if (j == std::string_view::npos) {
                line.append(data.substr(i));
                break;
            }
            line.append(data.substr(i, j - i));
            if (data[j] == '\n') {
                endLine("\n");
                i = j + 1;
            } else if (j + 1 == data.size()) {
                pendingCr = true;  // the next chunk tells CR LF from a lone CR
                i = j + 1;
            } else {
                const bool crlf = data[j + 1] == '\n';
                endLine(crlf ? "\r\n" : "\r");
                i = j + (crlf ? 2 : 1);
            }
        }
    }
    close(fd);
    if (pendingCr)
        endLine("\r");
    else if (!line.empty())
        endLine("");
    return true;
}

// The index range [begin, end) of the first section of that name: begin is
// its header line. Nothing when the section is missing. Blanks around the
// name are no part of it, as they are none of a name in the file.
bool FindSection(const IniFile &ini, std::string_view section, size_t &begin, size_t &end) {
    section = Trim(section);
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (ini.lines[i].kind != LineKind::Section || !EqualNoCase(ini.lines[i].name, section))
            continue;
        begin = i;
        end = i + 1;
        // The section runs up to the next header of whatever name. A later section with the same
        // name is not merged in, so its keys are not found.
        while (end < ini.lines.size() && ini.lines[end].kind != LineKind::Section)
            ++end;
        return true;
    }
    return false;
}

const IniLine *FindKey(const IniFile &ini, std::string_view section, std::string_view key, size_t *at = nullptr) {
    size_t begin, end;
    key = Trim(key);
    if (key.empty() || !FindSection(ini, section, begin, end))
        return nullptr;
    // The first match wins. When a key is repeated, reads and writes both use the upper line and
    // leave the lower ones alone.
    for (size_t i = begin + 1; i < end; ++i) {
        const IniLine &l = ini.lines[i];
        if (l.kind == LineKind::Entry && EqualNoCase(l.name, key)) {
            if (at)
                *at = i;
            return &l;
        }
    }
    return nullptr;
}

size_t CopyCut(std::string_view text, std::span<char> buffer) {
    if (buffer.empty())
        return 0;
    // Keeps one byte for the terminator: "abcdef" into a buffer of 4 stores "abc" and returns 3.
    size_t n = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
    return n;
}

// The explicit length of 3 brings the NUL into the search set; without it the literal would end
// before that byte.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Writes all of text to fd; false with errno set on failure.
bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Rewrites the file where it stands: for a writable file in a folder we
// may not create files in (a shared file below /etc, say). The new text
// goes over the old one and the file is cut to it only afterwards, so a
// write that fails or is killed half way never leaves it shorter.
bool StoreInPlace(const std::string &target, const std::string &text) {
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, target);
        return false;
    }
    // Room for a longer text is taken first: a full disk then fails the
    // change before a byte of the old text is touched.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && static_cast<off_t>(text.size()) > st.st_size &&
        fallocate(fd, 0, 0, static_cast<off_t>(text.size())) != 0 && errno != EOPNOTSUPP)
        ok = false;
    ok = ok && WriteAll(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok)
        ok = false, err = errno;
    if (!ok) {
        SetLastErrorFromErrno(err == 0 ? EIO : err, target);
        return false;
    }
    SetLastError(WinError::Success);
    return true;
}

// The temporary file of a write: ".<name>.XXXXXX.tmp" beside the file,
// held under an flock while it is written. A write killed half way leaves
// it behind; a later write of the same file removes it once it is a while
// old and nobody holds it.
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::time_t kStaleTemporarySeconds = 10;

std::pair<std::string, std::string> FolderAndName(const std::string &target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return {"", target};
    return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

std::string TemporaryPattern(const std::string &target) {
    auto [folder, name] = FolderAndName(target);
    return folder + "." + name + ".XXXXXX" + std::string(kTempSuffix);
}

void RemoveStaleTemporaries(const std::string &target) {
    auto [folder, name] = FolderAndName(target);
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const std::string prefix = "." + name + ".";
    const std::time_t now = std::time(nullptr);
    while (const dirent *e = readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry.size() != prefix.size() + 6 + kTempSuffix.size() || entry.substr(0, prefix.size()) != prefix ||
            entry.substr(entry.size() - kTempSuffix.size()) != kTempSuffix)
            continue;
        const std::string path = folder + std::string(entry);
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held{}, named{};
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            now - held.st_mtime > kStaleTemporarySeconds && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

// Writes the lines to a temporary file beside the target and renames it
// over the target, so a failed write never leaves a half-written file.
bool Store(const std::string &file, const IniFile &ini) {
    std::string target = file;
    struct stat st{};
    bool exists = lstat(file.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Replace the file the link points at, not the link itself.
        char *real = realpath(file.c_str(), nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
        }
        exists = stat(target.c_str(), &st) == 0;
    }
    std::string text(ini.bom ? kUtf8Bom : std::string_view());
    const std::string &eol = ini.eol;
    for (const IniLine &l : ini.lines)
        text.append(l.raw).append(eol);

    RemoveStaleTemporaries(target);
    std::string temp = TemporaryPattern(target);
    std::vector<char> tempName(temp.begin(), temp.end());
    tempName.push_back('\0');
    int fd = mkstemps(tempName.data(), static_cast<int>(kTempSuffix.size()));
    if (fd >= 0)
        (void)flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else holds it
    if (fd < 0) {
        int err = errno;
        if (exists && (err == EACCES || err == EPERM || err == EROFS) && access(target.c_str(), W_OK) == 0)
            return StoreInPlace(target, text);
        SetLastErrorFromErrno(err, target);
        return false;
    }
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
        // Keep the owner when root edits someone else's file; best effort.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A mode we cannot set is no reason to lose the write.
    (void)fchmod(fd, mode);
    bool ok = WriteAll(fd, text);
    int err = ok ? 0 : errno;
    if (ok && fsync(fd) != 0)
        ok = false, err = errno;
    if (close(fd) != 0 && ok)
        ok = false, err = errno;
    if (ok && rename(tempName.data(), target.c_str()) != 0)
        ok = false, err = errno;
    if (!ok) {
        unlink(tempName.data());
        SetLastErrorFromErrno(err == 0 ? EIO : err, target);
        return false;
    }
    SetLastError(WinError::Success);
    return true;
}
}  // namespace

struct ProfileReadBatch::Parsed {
    IniFile ini;
    bool loaded = false;
    uint32_t error = 0;
};

namespace {
thread_local ProfileReadBatch *tBatch = nullptr;
}  // namespace

struct ProfileBatchAccess {
    // The batch's parse of file when one covers that section, else null.
    static const ProfileReadBatch::Parsed *Find(const std::string &file, std::string_view section) {
        for (ProfileReadBatch *b = tBatch; b != nullptr; b = b->outer_)
            if (b->file_ == file && Wanted(b->sections_, Trim(section)))
                return b->parsed_.get();
        return nullptr;
    }
};

ProfileReadBatch::ProfileReadBatch(std::string file, std::vector<std::string> sections)
    : outer_(tBatch), file_(std::move(file)), sections_(std::move(sections)), parsed_(std::make_unique<Parsed>()) {
    if (sections_.empty())
        sections_.emplace_back();  // an empty filter would keep every line
    parsed_->loaded = Load(file_, parsed_->ini, sections_);
    parsed_->error = GetLastError();
    tBatch = this;
}

ProfileReadBatch::~ProfileReadBatch() { tBatch = outer_; }

namespace {
// The parsed file for a read of section: the batch's, or `own` loaded now.
// Null with the last error set when the file cannot be read.
const IniFile *ParsedFor(const std::string &file, std::string_view section, IniFile &own) {
    if (const ProfileReadBatch::Parsed *p = ProfileBatchAccess::Find(file, section)) {
        SetLastError(p->error);
        return p->loaded ? &p->ini : nullptr;
    }
    return Load(file, own) ? &own : nullptr;
}
}  // namespace

std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key, const std::string &file) {
    IniFile own;
    const IniFile *ini = ParsedFor(file, section, own);
    if (ini == nullptr)
        return std::nullopt;
    const IniLine *l = FindKey(*ini, section, key);
    if (l == nullptr) {
        SetLastError(WinError::FileNotFound);
        return std::nullopt;
    }
    SetLastError(WinError::Success);
    return std::string(Unquote(l->value));
}

std::size_t GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    std::span<char> buffer, const std::string &file) {
    std::optional<std::string> v = ReadProfileValue(section, key, file);
    return CopyCut(v ? std::string_view(*v) : defaultValue, buffer);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string &file) {
    std::optional<std::string> v = ReadProfileValue(section, key, file);
    if (!v || v->empty())
        return defaultValue;
    std::string_view s = Trim(*v);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        // The cap is one above INT_MAX so that INT_MIN can still be reached. "-2147483649" stops
        // at 2147483648 and negates to INT_MIN; the same digits without the sign are clamped to
        // INT_MAX below.
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;  // saturate; keeps the loop from overflowing
    }
    if (negative)
        n = -n;
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

std::size_t GetPrivateProfileSection(std::string_view section, std::span<char> buffer, const std::string &file) {
    std::string list;
    IniFile own;
    const IniFile *ini = ParsedFor(file, section, own);
    size_t begin, end;
    if (ini != nullptr && FindSection(*ini, section, begin, end)) {
        for (size_t i = begin + 1; i < end; ++i) {
            const IniLine &l = ini->lines[i];
            if (l.kind != LineKind::Entry)
                continue;
            list.append(l.name);
            if (l.hasEquals)
                list.append("=").append(Unquote(l.value));
            list.push_back('\0');
        }
    }
    if (buffer.empty())
        return 0;
    if (buffer.size() == 1) {
        buffer[0] = '\0';
        return 0;
    }
    if (list.size() + 1 <= buffer.size()) {
        std::memcpy(buffer.data(), list.data(), list.size());
        buffer[list.size()] = '\0';
        if (list.empty())
            buffer[1] = '\0';
        return list.size();
    }
    size_t n = buffer.size() - 2;
    std::memcpy(buffer.data(), list.data(), n);
    buffer[n] = '\0';
    buffer[n + 1] = '\0';
    return n;
}

namespace {
bool BadSection(std::string_view section) {
    return Trim(section).empty() || HasLineBreakOrNul(section) || section.find(']') != std::string_view::npos;
}

bool BadEntry(std::string_view key, std::string_view value) {
    std::string_view tkey = Trim(key);
    return tkey.empty() || HasLineBreakOrNul(key) || HasLineBreakOrNul(value) ||
           key.find('=') != std::string_view::npos || tkey.front() == '[' || tkey.front() == ';';
}

// Held from the load of a change to its store, so two processes changing
// one file take turns and neither change is lost under the other's rename.
// The lock is an flock on the file's folder, since the file itself is
// replaced; a folder that cannot be opened is changed unlocked, as before.
class ChangeLock {
public:
    explicit ChangeLock(const std::string &file) {
        const std::string folder = FolderAndName(file).first;
        const int saved = errno;
        fd_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        errno = saved;
    }
    ~ChangeLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;

private:
    int fd_ = -1;
};

// Loads the file for a change; a missing file is an empty one.
bool LoadForChange(const std::string &file, IniFile &ini) {
    return Load(file, ini) || GetLastError() == ToNumber(WinError::FileNotFound);
}

// Where the section's own lines end: after its last entry (or its header),
// leaving the blank lines and comments in front of the next section.
size_t OwnEnd(const IniFile &ini, size_t begin, size_t end) {
    while (end > begin + 1 && ini.lines[end - 1].kind != LineKind::Entry)
        --end;
    return end;
}

// Removes the section's own lines, and the blank line that set it apart
// when a blank line or the end of the file follows it, so adding a section
// and removing it again gives back the file as it was.
void EraseSection(IniFile &ini, size_t begin, size_t end) {
    const size_t own = OwnEnd(ini, begin, end);
    auto blank = [&](size_t i) { return ini.lines[i].kind == LineKind::Other; };
    if (begin > 0 && blank(begin - 1) && (own == ini.lines.size() || blank(own)))
        --begin;
    ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(begin),
                    ini.lines.begin() + static_cast<std::ptrdiff_t>(own));
}
}  // namespace

bool WriteProfileSection(std::string_view section, const std::vector<std::pair<std::string, std::string>> &entries,
                         const std::string &file) {
    bool bad = BadSection(section);
    for (const auto &[key, value] : entries)
        bad = bad || BadEntry(key, value);
    if (bad) {
        SetLastError(WinError::InvalidParameter);
        return false;
    }
    const ChangeLock lock(file);
    IniFile ini;
    if (!LoadForChange(file, ini))
        return false;
    std::vector<IniLine> lines;
    lines.push_back(ParseLine("[" + std::string(Trim(section)) + "]"));
    for (const auto &[key, value] : entries)
        lines.push_back(ParseLine(std::string(Trim(key)) + "=" + value));
    size_t begin, end;
    if (!FindSection(ini, section, begin, end)) {
        if (!ini.lines.empty() && !Trim(ini.lines.back().raw).empty())
            ini.lines.push_back(ParseLine(""));
        ini.lines.insert(ini.lines.end(), lines.begin(), lines.end());
        return Store(file, ini);
    }
    auto at = [&](size_t i) { return ini.lines.begin() + static_cast<std::ptrdiff_t>(i); };
    const size_t own = OwnEnd(ini, begin, end);
    ini.lines.erase(at(begin), at(own));
    ini.lines.insert(at(begin), lines.begin(), lines.end());
    // Further sections of the name would hide nothing but confuse readers.
    const size_t after = begin + lines.size();
    IniFile rest;
    rest.lines.assign(at(after), ini.lines.end());
    while (FindSection(rest, section, begin, end))
        EraseSection(rest, begin, end);
    ini.lines.resize(after);
    ini.lines.insert(ini.lines.end(), rest.lines.begin(), rest.lines.end());
    return Store(file, ini);
}

bool RemoveProfileSection(std::string_view section, const std::string &file, bool *removed) {
    if (removed)
        *removed = false;
    if (BadSection(section)) {
        SetLastError(WinError::InvalidParameter);
        return false;
    }
    const ChangeLock lock(file);
    IniFile ini;
    if (!Load(file, ini))
        return GetLastError() == ToNumber(WinError::FileNotFound);
    size_t begin, end;
    bool found = false;
    while (FindSection(ini, section, begin, end)) {
        EraseSection(ini, begin, end);
        found = true;
    }
    if (!found) {
        SetLastError(WinError::Success);
        return true;
    }
    if (!Store(file, ini))
        return false;
    if (removed)
        *removed = true;
    return true;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string &file) {
    std::string_view tkey = Trim(key), tsection = Trim(section);
    if (BadSection(section) || BadEntry(key, value)) {
        SetLastError(WinError::InvalidParameter);
        return false;
    }
    const ChangeLock lock(file);
    IniFile ini;
    if (!LoadForChange(file, ini))
        return false;

    IniLine entry = ParseLine(std::string(tkey) + "=" + std::string(value));
    size_t at;
    if (FindKey(ini, tsection, tkey, &at)) {
        ini.lines[at] = std::move(entry);
        return Store(file, ini);
    }
    size_t begin, end;
    if (FindSection(ini, tsection, begin, end)) {
        // After the section's last non-blank line, so blank lines that
        // separate it from the next section stay where they are.
        size_t pos = end;
        while (pos > begin + 1 && Trim(ini.lines[pos - 1].raw).empty())
            --pos;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(pos), std::move(entry));
        return Store(file, ini);
    }
    if (!ini.lines.empty() && !Trim(ini.lines.back().raw).empty())
        ini.lines.push_back(ParseLine(""));
    ini.lines.push_back(ParseLine("[" + std::string(tsection) + "]"));
    ini.lines.push_back(std::move(entry));
    return Store(file, ini);
}
