// Name=value argument lists: a case-insensitive map from names to value
// holders, filled by a parser whose delimiters each list chooses.
//
// Text "a=1, b=(x, y), c='it is'" parses, with a comma separator, round
// brackets as nest pair and single quotes as quote pair, into a=1,
// b=(x, y) (brackets kept) and c=it is (quotes dropped). The equals sign
// always joins a name to its value.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "core/ptr.h"
#include "core/string_less.h"
#include "script/xloc.h"

// The five delimiter texts of a list. Each is a constant zero-terminated set
// of characters, not owned; closers pair with the opener at the same index.
struct ArgDelimiters {
    const char *separators;    // end a value and separate pairs
    const char *quoteOpeners;  // a value starting with one of these is quoted
    const char *quoteClosers;
    const char *nestOpeners;   // a value starting with one of these is bracketed
    const char *nestClosers;   // a closer equal to its opener acts as an inner quote
};

class URLArgValue;

// Abstract value holder; the list owns its holders through counted handles.
class NamedArgValue {
public:
    virtual ~NamedArgValue() = default;
    // The checked conversion that readers of URL lists use on every
    // variable look-up; a virtual call costs far less than a dynamic_cast.
    virtual URLArgValue *AsURLArgValue() noexcept { return nullptr; }
};

class NamedArgList {
public:
    using Map = std::map<std::string, Ptr<NamedArgValue>, StringILess>;
    using Iterator = Map::iterator;
    using ConstIterator = Map::const_iterator;

    explicit NamedArgList(const ArgDelimiters &delimiters);
    NamedArgList(const NamedArgList &) = delete;
    NamedArgList &operator=(const NamedArgList &) = delete;
    virtual ~NamedArgList() = default;

    // Fills the list from a zero-terminated text; a name given twice keeps
    // its first value. Errors are XLoc; the pairs stored before stay.
    void Parse(const char *text);

    Iterator Find(std::string_view name);
    ConstIterator FindConst(std::string_view name) const;
    Iterator End() noexcept { return map_.end(); }
    ConstIterator End() const noexcept { return map_.end(); }
    static const Map::value_type &EntryAt(ConstIterator position) { return *position; }

    // The holder of a present name; an absent one raises xmsg naming it.
    const Ptr<NamedArgValue> &Get(std::string_view name) const;
    // The holder slot of the name. An absent name is entered first with the
    // list's empty value, so a slot never holds a null holder.
    Ptr<NamedArgValue> &Slot(std::string_view name);
    // Removes the name; false when it was not there.
    bool Erase(std::string_view name);

    const Map &Entries() const noexcept { return map_; }
    Map &Entries() noexcept { return map_; }
    const ArgDelimiters &Delimiters() const noexcept { return delimiters_; }

    // Turn the characters of a name and of a value into what is stored. The
    // base class keeps the characters as they stand.
    virtual std::string DecodeName(std::string_view chars) const;
    virtual Ptr<NamedArgValue> DecodeValue(std::string_view chars) const = 0;

protected:
    // What Slot enters for a new name.
    virtual Ptr<NamedArgValue> EmptyValue() const = 0;

private:
    Map map_;
    ArgDelimiters delimiters_;
};

// Offsets into the scanned text of one name=value pair: name, value (without
// its quotes, with its brackets) and where the next pair may start.
struct NameValueSpan {
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t nameFirst = npos;
    std::size_t nameEnd = npos;
    std::size_t valueFirst = npos;
    std::size_t valueEnd = npos;
    std::size_t next = npos;

    bool Found() const noexcept { return nameFirst != npos; }
};

// Parses text into list. With strict, a name given twice raises XLoc at the
// second; otherwise the first value stays.
void ParseNameValueList(NamedArgList &list, std::string_view text, bool strict);

// Scans one pair starting at offset first (which must lie inside text).
// A span that is not Found means only white space and separators were left.
NameValueSpan ScanNameValue(std::string_view text, std::size_t first, const ArgDelimiters &delimiters);

// Offset of closer at or behind first, honouring nested pairs of the nest
// sets on the way. Raises XLoc at the innermost unclosed part.
std::size_t FindClosing(std::string_view text, std::size_t first, const char *nestOpeners,
                        const char *nestClosers, char closer);

// Offset of the first c at or behind first; XLoc at first when there is none.
std::size_t ExpectChar(std::string_view text, std::size_t first, char c);

// An XLoc "<message>: <name>" at the span's name, for the caller to throw.
XLoc MakeNameError(std::string_view text, const NameValueSpan &span, const char *message);
