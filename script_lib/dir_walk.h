// Directory walks for scripts: a lazy walk over the entries of one folder
// that match a file-name pattern (Windows wildcards, ignoring case),
// optionally filtered by a run-time expression the script supplies.
//
// The walk starts at the first query and filters every entry, the first
// included. A failure to read the folder (missing, unreadable, no match)
// ends the walk without an error. Only the one folder is read; walking
// into subfolders is the script's own affair, so symbolic-link loops
// cannot trap the walk.
#pragma once

#include <string>

#include "core/datum_date_time.h"
#include "core/datum_method.h"
#include "core/ptr.h"
#include "platform/find_file.h"
#include "script/expr.h"

class DirItr {
public:
    // Decides whether the walk stops at an entry.
    class MatchFn {
    public:
        virtual ~MatchFn() = default;
        virtual bool operator()(const DirItr &walk) = 0;
    };

    static constexpr const char *kDefaultDirectory = "./";
    static constexpr const char *kDefaultPattern = "*";

    // Prepares the walk without touching the file system. An empty folder
    // is the working folder; a folder not ending in '/' or '\' gets a '/'.
    DirItr(std::string directory, std::string pattern, Ptr<MatchFn> match);
    DirItr(const DirItr &) = delete;
    DirItr &operator=(const DirItr &) = delete;
    ~DirItr();

    const std::string &Directory() const noexcept { return directory_; }
    const std::string &Pattern() const noexcept { return pattern_; }

    // Start the walk when it has not started yet.
    bool AtEnd();
    const FindData &GetFindData();
    uint32_t Attributes() { return GetFindData().attributes; }
    // Moves to the next accepted entry (starting the walk first when it has
    // not started: the first entry is then the current one).
    void Advance();

private:
    void Start();
    void Step();
    bool Accepts();

    std::string directory_;
    std::string pattern_;
    Ptr<MatchFn> match_;
    FindHandle handle_ = kInvalidFindHandle;
    bool started_ = false;
    FindData data_;
    bool atEnd_ = false;
};

// A file time as a local date-time value; xmsg with the error when it
// cannot be represented.
Datum FileTimeToDatum(const FileTime &time);

class DatumDirectoryIterator : public DatumMethod {
public:
    // The filter: a compiled expression evaluated in the context of the
    // script that made the iterator, which must give a bool.
    class ExprMatchFn : public DirItr::MatchFn {
    public:
        ExprMatchFn(Ptr<Expr> expr, ExprContext *context) : expr_(expr), context_(context) {}
        bool operator()(const DirItr &walk) override;

    private:
        Ptr<Expr> expr_;
        ExprContext *context_;
    };

    DatumDirectoryIterator(std::string directory, std::string pattern, Ptr<DirItr::MatchFn> match)
        : walk_(new DirItr(std::move(directory), std::move(pattern), match)) {}
    explicit DatumDirectoryIterator(const Ptr<DirItr> &walk) : walk_(walk) {}

    DirItr &Walk() const noexcept { return *walk_; }
    // Raises xmsg when the walk is at its end.
    void RequireEntry() const;

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    // Copies walk together.
    Datum *Clone() const override { return new DatumDirectoryIterator(walk_); }
    static const char *StaticTypeName() noexcept { return "directoryiterator"; }

private:
    Ptr<DirItr> walk_;
};

std::span<const MethodEntry> DirectoryIteratorMethodTable();
