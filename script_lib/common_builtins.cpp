#include "script_lib/common_builtins.h"

#include <array>
#include <cstring>

#include "core/str_util.h"
#include "core/url_codec.h"
#include "core/user_pref.h"
#include "mime/mime_index.h"
#include "platform/xmsg.h"
#include "script/script_context.h"
#include "script_lib/arg_readers.h"
#include "script_lib/db_builtins.h"
#include "script_lib/dir_walk.h"
#include "script_lib/field_map.h"
#include "script_lib/list.h"
#include "script_lib/mime_builtins.h"
#include "script_lib/string_matcher.h"
#include "trace_net/trace.h"

// ---------------------------------------------------------------- functions

void VdbTracePrint(Datum &result, ExprContext &, ExprFnArgList &args) {
    std::string line;
    // Every argument is followed by a blank, the last one too: "a" and "b" give "a b ", and no
    // arguments give an empty line.
    for (size_t i = 0; i < ArgCount(args); ++i) {
        line += ArgAt(args, i).Text();
        line += ' ';
    }
    TraceWriteLine(line);
    result = MakeNull();
}

namespace {

// Must list the same characters as the cases of HtmlReference: one added only here would make
// HtmlEscape raise an error when it meets it.
constexpr const char *kHtmlSpecials = "\"&<>";

const char *HtmlReference(char c) {
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: break;
    }
    VTHROW(xmsg(StrPrintf("HtmlEscape has no character reference for '%c'.", c)));
}

}  // namespace

// Copies the runs between special characters and puts a reference in place of each one: "a<b"
// gives "a", "&lt;", "b". The search moves on in the source text, never in the output, so the '&'
// of an inserted reference is not escaped again.
std::string HtmlEscape(std::string_view text) {
    size_t special = text.find_first_of(kHtmlSpecials);
    if (special == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; special != std::string_view::npos; special = text.find_first_of(kHtmlSpecials, from)) {
        out.append(text.substr(from, special - from));
        out.append(HtmlReference(text[special]));
        from = special + 1;
    }
    out.append(text.substr(from));
    return out;
}

void CommonHtmlEscape(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeString(HtmlEscape(ArgAsString(args, 0)));
}

// Doubles every apostrophe, as a text written between apostrophes in SQL
// needs.
void CommonReplaceFixed(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // "it's" becomes "it''s". The enclosing apostrophes are not added here.
    result = MakeString(ReplaceAll(ArgAsString(args, 0), "'", "''"));
}

namespace {

// The label the optional defaults of the preference readers are named by.
constexpr const char *kDefaultLabel = "the default (argument 3)";

[[noreturn]] void ThrowRequire(const char *label, const char *expected, const Datum &given) {
    VTHROW(xmsg(StrPrintf("%s must be %s, not %s", label, expected, given.TypeName())));
}

// Gives the value as exactly the kind asked for, without conversion: a number where DatumBool is
// wanted is an error. The undefined value is sorted out before Letter() is called and gets the
// same error. The reference points into the value's letter, so it must not outlive it.
template <class T>
const T &Require(const Datum &value, const char *label) {
    const T *letter = value.IsUndefined() ? nullptr : dynamic_cast<const T *>(&value.Letter());
    if (!letter)
        ThrowRequire(label, T::StaticTypeName(), value);
    return *letter;
}

}  // namespace

void CommonPrefBool(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 2, 3);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    // The third argument is looked at only when it is present. It is checked before the preference
    // is read, so a default of the wrong type is an error even if a value is stored.
    const bool fallback = ArgCount(args) == 3 && Require<DatumBool>(ArgAt(args, 2), kDefaultLabel).Value();
    result = MakeBool(UserPref::ReadBool(section, key, fallback));
}

namespace {

// The result is a reference, so the empty default has to be a static object; a local string would
// be gone on return.
const std::string &TextDefault(const ExprFnArgList &args) {
    static const std::string kNone;
    return ArgCount(args) == 3 ? Require<DatumString>(ArgAt(args, 2), kDefaultLabel).Value() : kNone;
}

}  // namespace

void CommonPrefDirectory(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 2, 3);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    std::array<char, 261> buffer{};
    const size_t length = UserPref::ReadDirectory(buffer, section, key, TextDefault(args));
    // The string is built from the returned length, not up to a terminator, so that length must
    // count only the characters written to buffer.
    result = MakeString(std::string(buffer.data(), length));
}

void CommonPrefString(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 2, 3);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    // The same steps as in CommonPrefDirectory, but with ReadString and a buffer size of its own.
    std::array<char, 258> buffer{};
    const size_t length = UserPref::ReadString(buffer, section, key, TextDefault(args));
    result = MakeString(std::string(buffer.data(), length));
}

// The value is read signed: a stored -1 gives -1.
void CommonPrefInt(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 2, 3);
    const std::string &section = ArgAsString(args, 0);
    const std::string &key = ArgAsString(args, 1);
    int fallback = 0;
    if (ArgCount(args) == 3) {
        const double given = Require<DatumNumber>(ArgAt(args, 2), kDefaultLabel).Value();
        // The fraction is dropped before the range is tested: 3.9 gives 3 and 2147483647.5 still
        // gives 2147483647, while 2147483648 and NaN are errors. The cast to int below therefore
        // cannot overflow.
        const std::optional<int64_t> whole = TruncateChecked(given, INT32_MIN, INT32_MAX);
        if (!whole)
            VTHROW(xmsg(StrPrintf("%s must be a whole number from %d to %d, not %s", kDefaultLabel, INT32_MIN,
                                  INT32_MAX, ArgAt(args, 2).Text().c_str())));
        fallback = static_cast<int>(*whole);
    }
    result = MakeNumber(UserPref::ReadInt(section, key, fallback));
}

void CommonUrlEncodeText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // Takes the argument's Text() rather than requiring a string, as the other text functions here
    // do.
    result = MakeString(UrlEncode(std::string_view(ArgAt(args, 0).Text())));
}

// ---------------------------------------------------------------- constructors

void CommonNewDirectoryIterator(Datum &result, ExprContext &context, ExprFnArgList &args) {
    CheckArgRange(args, 2, 3);
    const std::string &directory = ArgAsPath(args, 0);
    const std::string &pattern = ArgAsString(args, 1);
    Ptr<DirItr::MatchFn> match;
    if (ArgCount(args) == 3)
        match = Ptr<DirItr::MatchFn>(
            new DatumDirectoryIterator::ExprMatchFn(ArgAsExpr(args, 2).SharedExpression(), &context));
    result = MakeDatum<DatumDirectoryIterator>(directory, pattern, match);
}

// ---------------------------------------------------------------- collections

namespace {

// Words of a word map are separated by these unless the script names others.
constexpr const char *kWordSeparators = " \t\r\n,;";
// Pairs of a field map from text: '&' or a line end between pairs, values
// may be quoted, names and values URL-decoded.
const ArgDelimiters kFieldMapTextDelimiters{"&\r\n", "\"", "\"", "", ""};

}  // namespace

void CommonNewWordMap(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 1, 3);
    const std::string &text = ArgAsString(args, 0);
    const Datum value = ArgCount(args) > 1 ? ArgAt(args, 1) : MakeNull();
    const std::string separators = ArgCount(args) > 2 ? ArgAsString(args, 2) : kWordSeparators;
    Ptr<URLArgList> words(new URLArgList());
    // Starts at the first word, so leading separators give no empty name; text without any word
    // gives an empty map.
    size_t at = text.find_first_not_of(separators);
    while (at != std::string::npos) {
        const size_t end = text.find_first_of(separators, at);
        // Words are entered as they stand, without URL decoding, and all get the same value. With
        // the default separators "a, b a" leaves two entries, since the second "a" only sets the
        // first again.
        words->Set(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at), value);
        // A word that runs to the end of the text passes npos on, which ends the loop.
        at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    result = MakeDatum<DatumFieldMap>(words);
}

void CommonNewFieldMapFromText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumFieldMap>(
        Ptr<URLArgList>(new URLArgList(ArgAsString(args, 0).c_str(), kFieldMapTextDelimiters)));
}

void CommonNewScopeFieldMap(Datum &result, ExprContext &context, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    // A context of another kind raises std::bad_cast, as this is a cast to a reference.
    CommonScriptExprContext &common = dynamic_cast<CommonScriptExprContext &>(context);
    result = MakeDatum<DatumFieldMap>(common.GetSymTbl().InnermostScope());
}

// A field map over a scope, kept in a variable of that scope, holds the
// scope's list while the list holds it: a cycle no count ever ends. As the
// scope closes, such variables go (nothing can reach them by name then).
void DropScopeSelfReferences(URLArgList &scope) noexcept {
    // The caller needs its own hold on the scope during this loop: an erased variable may have
    // been the last other holder of the list being walked.
    auto &entries = scope.Entries();
    for (auto it = entries.begin(); it != entries.end();) {
        const URLArgValue *holder = it->second->AsURLArgValue();
        const Datum *value = holder ? &holder->GetValue() : nullptr;
        const DatumFieldMap *map =
            value && !value->IsUndefined() ? dynamic_cast<const DatumFieldMap *>(&value->Letter()) : nullptr;
        // Compares the identity of the lists, not their contents, so a field map over another list
        // stays. The step is taken from erase's return value, because erasing invalidates the old
        // iterator.
        if (map && map->Map().Get() == &scope)
            it = entries.erase(it);
        else
            ++it;
    }
}

void CommonNewAttachmentNameList(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    // Lets ListAttachmentNames append plain strings through push_back while the list receives
    // Datum strings. It only refers to the body, which the Ptr below keeps alive.
    struct Names {
        DatumListBase &body;
        void push_back(const std::string &name) { body.items.push_back(MakeString(name)); }
    };
    Ptr<DatumListBase> body(new DatumListBase());
    Names names{*body};
    ListAttachmentNames(ArgAsString(args, 0), names);
    result = MakeDatum<DatumList>(body);
}

// ---------------------------------------------------------------- tables

namespace {

constexpr FunctionEntry kVdbFunctions[] = {
    {"TracePrint", VdbTracePrint},
};

// Each sorted by name under StringILess (a test checks it).
constexpr FunctionEntry kCommonFunctions[] = {
    {"DoubleApostrophes", CommonReplaceFixed},
    {"HtmlEscape", CommonHtmlEscape},
    {"NewIdText", CommonNewIdText},
    {"PrefBool", CommonPrefBool},
    {"PrefDirectory", CommonPrefDirectory},
    {"PrefInt", CommonPrefInt},
    {"PrefString", CommonPrefString},
    {"UrlEncode", CommonUrlEncodeText},
};
// Adding or removing an entry must change this number too, or the build stops here.
static_assert(std::size(kCommonFunctions) == 8);

constexpr FunctionEntry kCommonConstructors[] = {
    {"AttachmentNameList", CommonNewAttachmentNameList},
    {"Db", CommonNewDb},
    {"DbInfo", CommonNewDbInfo},
    {"DirectoryIterator", CommonNewDirectoryIterator},
    {"Field", CommonNewField},
    {"FieldMap", CommonNewFieldMap},
    {"FieldMapFromText", CommonNewFieldMapFromText},
    {"FileIn", CommonNewFileIn},
    {"List", CommonNewList},
    {"MimeMessage", CommonNewMimeMessage},
    {"MimeMessageFromFile", CommonNewMimeMessageFromFile},
    {"Query", CommonNewQuery},
    {"ScopeFieldMap", CommonNewScopeFieldMap},
    {"SplitList", CommonNewSplitList},
    {"StringMatcher", CommonNewStringMatcher},
    {"Transaction", CommonNewTransaction},
    {"WordMap", CommonNewWordMap},
};
static_assert(std::size(kCommonConstructors) == 17);

}  // namespace

// The spans refer to constant arrays of static lifetime, so callers may keep them without copying.
std::span<const FunctionEntry> VdbFunctionTable() { return kVdbFunctions; }
std::span<const FunctionEntry> CommonFunctionTable() { return kCommonFunctions; }
std::span<const FunctionEntry> CommonConstructorTable() { return kCommonConstructors; }
