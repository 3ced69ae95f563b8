/*
 * Lists a folder through the directory and statx calls while presenting the results in Windows
 * terms. FindFirstFile reads and sorts all matching names into a FindContext at once, and the
 * directory is closed before it returns. FindNextFile then only advances through that snapshot,
 * looking up each entry's details when its turn comes. The context belongs to the caller from a
 * successful FindFirstFile until FindClose. Name matching compiles the pattern to tokens and
 * tracks the reachable token positions through the name.
 */
#include "platform/find_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win_error.h"

// 100-ns intervals between 1601-01-01 and 1970-01-01.
static constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

// Ticks that would fall before 1601 are clamped to 0, as the unsigned field cannot hold them. One
// and a half seconds after 1970, (1, 500000000), becomes 15000000 ticks plus the epoch offset.
FileTime FileTime::FromUnix(std::time_t seconds, long nanoseconds) {
    int64_t ticks = static_cast<int64_t>(seconds) * 10000000LL + nanoseconds / 100 + kUnixEpochTicks;
    return FileTime{ticks < 0 ? 0 : static_cast<uint64_t>(ticks)};
}

std::time_t FileTime::ToUnixSeconds() const {
    int64_t rel = static_cast<int64_t>(ticks) - kUnixEpochTicks;
    int64_t secs = rel / 10000000LL;
    // Division truncates toward zero: one tick before 1970 gives 0 with remainder -1, which must
    // become second -1.
    if (rel % 10000000LL < 0)
        --secs;  // floor, so times before 1970 keep a positive rest
    return static_cast<std::time_t>(secs);
}

unsigned FileTime::Milliseconds() const {
    int64_t rel = static_cast<int64_t>(ticks) - kUnixEpochTicks;
    int64_t rest = rel % 10000000LL;
    // Keeps the rest in step with the floored seconds: one tick before 1970 has rest 9999999, thus
    // 999 ms of second -1.
    if (rest < 0)
        rest += 10000000LL;
    return static_cast<unsigned>(rest / 10000);
}

// ---------------------------------------------------------------------------
// Wildcards. The pattern is first rewritten the way the Windows find calls
// do it, then matched by a set-of-states walk (no recursion, no backtracking
// blow-up on long names).

namespace {
enum class Tok { Literal, Star, DosStar, Qm, DosDot };
struct Token {
    Tok kind;
    char ch;
};

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Yields one token per pattern character, with the meaning of '*' and '.' chosen by the character
// after them. "*.*" becomes DosStar, DosDot, Star, while "*.txt" becomes DosStar and four
// literals. Literals are folded here, so the matcher folds only the name.
std::vector<Token> Compile(std::string_view p) {
    std::vector<Token> out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        bool nextIsDot = i + 1 < p.size() && p[i + 1] == '.';
        // A dot that ends the pattern or precedes a wildcard may also match the end of the name,
        // which lets "*.*" accept "readme".
        bool dotOpensWildTail = i + 1 == p.size() || p[i + 1] == '*' || p[i + 1] == '?';
        if (c == '*')
            out.push_back({nextIsDot ? Tok::DosStar : Tok::Star, 0});
        else if (c == '?')
            out.push_back({Tok::Qm, 0});
        else if (c == '.' && dotOpensWildTail)
            out.push_back({Tok::DosDot, 0});
        else
            out.push_back({Tok::Literal, Fold(c)});
    }
    return out;
}

// Adds the states reachable without consuming a character at position p.
void Close(const std::vector<Token> &toks, std::vector<char> &states, std::string_view name, size_t p) {
    bool atEnd = p == name.size();
    bool atDot = !atEnd && name[p] == '.';
    // One forward pass is enough, because a free step leads only from i to i + 1, which is visited
    // next. The states vector has one slot more than there are tokens, so i + 1 stays in range
    // even for the last one.
    for (size_t i = 0; i < toks.size(); ++i) {
        if (!states[i])
            continue;
        switch (toks[i].kind) {
        case Tok::Star:
        case Tok::DosStar: states[i + 1] = 1; break;
        case Tok::Qm:
            if (atEnd || atDot)
                states[i + 1] = 1;
            break;
        case Tok::DosDot:
            if (atEnd)
                states[i + 1] = 1;
            break;
        case Tok::Literal: break;
        }
    }
}
}  // namespace

// Here states[i] means that the first i tokens can account for the name read so far, so the last
// slot is the accepting one. With "*." and "a.txt", the dot moves to the accepting slot, and the
// following 't' finds no token to consume it, so the match fails.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    std::vector<Token> toks = Compile(pattern);
    size_t lastDot = name.rfind('.');
    std::vector<char> states(toks.size() + 1, 0), next(toks.size() + 1, 0);
    states[0] = 1;
    Close(toks, states, name, 0);
    for (size_t p = 0; p < name.size(); ++p) {
        // After the swap below, next holds the previous step's states, which must not leak into
        // this one.
        std::fill(next.begin(), next.end(), 0);
        char c = name[p];
        bool any = false;
        for (size_t i = 0; i < toks.size(); ++i) {
            if (!states[i])
                continue;
            const Token &t = toks[i];
            switch (t.kind) {
            case Tok::Literal:
                if (Fold(c) == t.ch)
                    next[i + 1] = 1, any = true;
                break;
            case Tok::Star: next[i] = 1, any = true; break;
            case Tok::DosStar:
                // Runs up to the name's last dot, never past it.
                if (lastDot == std::string_view::npos || p < lastDot)
                    next[i] = 1, any = true;
                break;
            case Tok::Qm:
                if (c != '.')
                    next[i + 1] = 1, any = true;
                break;
            case Tok::DosDot:
                if (c == '.')
                    next[i + 1] = 1, any = true;
                break;
            }
        }
        // With no state left, no later character can revive the match.
        if (!any)
            return false;
        states.swap(next);
        Close(toks, states, name, p + 1);
    }
    return states[toks.size()] != 0;
}

// ---------------------------------------------------------------------------
// The find calls.

struct FindContext {
    std::string folder;  // ends in '/'
    std::vector<std::string> names;
    size_t next = 0;
};

namespace {
// Fills data for folder+name; false when the entry has gone meanwhile.
bool Describe(const std::string &folder, const std::string &name, FindData &data) {
    std::string path = folder + name;
    struct statx stx{};
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // The first call follows symbolic links, so a link reports its target. The second describes
    // the link itself, which keeps a dangling link in the listing.
    if (statx(AT_FDCWD, path.c_str(), 0, mask, &stx) != 0 &&
        statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &stx) != 0)
        return false;

    uint32_t attr = 0;
    bool isDir = S_ISDIR(stx.stx_mode);
    if (isDir)
        attr |= kFileAttributeDirectory;
    else if (S_ISREG(stx.stx_mode))
        attr |= kFileAttributeArchive;
    // Asks for write access with the effective user's rights instead of reading mode bits, so the
    // answer depends on who runs the program.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        attr |= kFileAttributeReadOnly;
    if (!name.empty() && name[0] == '.')
        attr |= kFileAttributeHidden;
    // Normal stands only when no other bit is set; a writable socket without a leading dot is one
    // such entry.
    if (attr == 0)
        attr = kFileAttributeNormal;

    auto toFileTime = [](const statx_timestamp &t) { return FileTime::FromUnix(t.tv_sec, t.tv_nsec); };
    data.attributes = attr;
    data.lastWriteTime = toFileTime(stx.stx_mtime);
    data.lastAccessTime = toFileTime(stx.stx_atime);
    // Not every file system records a birth time; stx_mask tells whether it was filled, and the
    // last write time stands in otherwise.
    data.creationTime = (stx.stx_mask & STATX_BTIME) ? toFileTime(stx.stx_btime) : data.lastWriteTime;
    data.size = isDir ? 0 : stx.stx_size;
    data.fileName = name;
    data.alternateFileName.clear();
    return true;
}

// Delivers the next entry that still exists.
bool Deliver(FindContext &ctx, FindData &data) {
    while (ctx.next < ctx.names.size()) {
        // The position advances before the look-up, so a vanished entry is passed over once and
        // not tried again.
        const std::string &name = ctx.names[ctx.next++];
        if (Describe(ctx.folder, name, data))
            return true;
    }
    return false;
}
}  // namespace

FindHandle FindFirstFile(std::string_view pattern, FindData &data) {
    size_t slash = pattern.rfind('/');
    std::string folder = slash == std::string_view::npos ? std::string() : std::string(pattern.substr(0, slash + 1));
    std::string_view namePattern = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);

    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        int err = errno;
        // A folder that is missing or is a file: the path is not found.
        SetLastError(err == ENOENT || err == ENOTDIR ? WinError::PathNotFound : WinErrorFromErrno(err));
        return kInvalidFindHandle;
    }
    auto ctx = std::make_unique<FindContext>();
    ctx->folder = folder;
    // A null from readdir means either the end or an error, and only errno tells them apart, so it
    // must start at zero.
    errno = 0;
    while (dirent *entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (WildcardMatch(namePattern, name))
            ctx->names.emplace_back(name);
    }
    // Saved before closedir, which may overwrite errno.
    int readErr = errno;
    closedir(dir);
    if (readErr != 0) {
        SetLastError(WinErrorFromErrno(readErr));
        return kInvalidFindHandle;
    }
    std::sort(ctx->names.begin(), ctx->names.end());
    // Fails both when nothing matched and when every match has vanished since the listing; the
    // unique_ptr then frees the context.
    if (!Deliver(*ctx, data)) {
        SetLastError(WinError::FileNotFound);
        return kInvalidFindHandle;
    }
    SetLastError(WinError::Success);
    return ctx.release();
}

bool FindNextFile(FindHandle handle, FindData &data) {
    if (handle == kInvalidFindHandle) {
        SetLastError(WinError::InvalidHandle);
        return false;
    }
    // A failed call leaves the context alive, so the caller still has to pass the handle to
    // FindClose.
    if (!Deliver(*handle, data)) {
        SetLastError(WinError::NoMoreFiles);
        return false;
    }
    SetLastError(WinError::Success);
    return true;
}

void FindClose(FindHandle handle) { delete handle; }
