/*
 * Turns name=value text into map entries and looks those entries up again. ParseNameValueList
 * drives the work: it has ScanNameValue find one pair at a time, hands the name and value
 * characters to the list's own decoders, stores the result and goes on at the offset the scan
 * returned. The scan deals in offsets only and leaves quoted and bracketed values to FindClosing.
 * Syntax errors are raised as XLoc with an offset into the whole text, and pairs stored before the
 * error remain in the list.
 */
#include "script/named_arg_list.h"

#include <cstring>
#include <vector>

#include "core/str_printf.h"

namespace {

// The "C" locale's white space, whatever locale the process runs under.
bool IsBlank(unsigned char c) {
    // Tab, line feed, vertical tab, form feed and carriage return are consecutive codes, so one
    // range covers them.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Index of c in the set, or npos. A zero byte is never a member (strchr
// would find the terminator).
std::size_t IndexIn(const char *set, char c) {
    if (c == '\0' || set == nullptr)
        return std::string_view::npos;
    const char *hit = std::strchr(set, c);
    return hit ? static_cast<std::size_t>(hit - set) : std::string_view::npos;
}

bool InSet(const char *set, char c) {
    return IndexIn(set, c) != std::string_view::npos;
}

// A null set counts as empty, as it does in IndexIn, so null and "" match in the constructor's
// length check.
std::size_t SetLength(const char *set) {
    return set ? std::strlen(set) : 0;
}

[[noreturn]] void ThrowMissing(char c, std::size_t at) {
    VTHROW(XLoc(StrPrintf("closing '%c' expected", c), at));
}

}  // namespace

// The span's nameEnd must be set before the call, because MakeNameError refuses a span without
// one.
[[noreturn]] static void ThrowMissingEquals(std::string_view text, const NameValueSpan &span) {
    // "=1": the equals sign opened the name, so what is missing is a name
    // in front of it, not an equals sign after one.
    if (span.nameFirst < text.size() && text[span.nameFirst] == '=')
        VTHROW(MakeNameError(text, span, "name expected before '='"));
    VTHROW(MakeNameError(text, span, "'=' expected after name"));
}

// Only the pointers are copied, so the delimiter texts must outlive the list.
NamedArgList::NamedArgList(const ArgDelimiters &delimiters) : delimiters_(delimiters) {
    // Each opener needs a closer at its index; the sets are constants of
    // the program, so this is a check of the program, not of input.
    if (SetLength(delimiters.quoteOpeners) != SetLength(delimiters.quoteClosers) ||
        SetLength(delimiters.nestOpeners) != SetLength(delimiters.nestClosers))
        VTHROW(xmsg("name=value list: opener and closer sets differ in length"));
}

// A null text reads as an empty one and stores nothing.
void NamedArgList::Parse(const char *text) {
    ParseNameValueList(*this, text ? std::string_view(text) : std::string_view(), false);
}

NamedArgList::Iterator NamedArgList::Find(std::string_view name) {
    // Searching by string_view builds no std::string; this needs a map comparator that accepts
    // both types.
    return map_.find(name);
}

NamedArgList::ConstIterator NamedArgList::FindConst(std::string_view name) const {
    return map_.find(name);
}

const Ptr<NamedArgValue> &NamedArgList::Get(std::string_view name) const {
    auto it = FindConst(name);
    if (it == map_.end())
        VTHROW(xmsg("no argument named " + std::string(name)));
    return it->second;
}

// The reference stays valid while other names come and go, since std::map does not move its nodes;
// it ends when this name is erased.
Ptr<NamedArgValue> &NamedArgList::Slot(std::string_view name) {
    auto it = map_.find(name);
    if (it == map_.end())
        it = map_.emplace(std::string(name), EmptyValue()).first;
    return it->second;
}

bool NamedArgList::Erase(std::string_view name) {
    auto it = map_.find(name);
    if (it == map_.end())
        return false;
    map_.erase(it);
    return true;
}

std::string NamedArgList::DecodeName(std::string_view chars) const {
    return std::string(chars);
}

void ParseNameValueList(NamedArgList &list, std::string_view text, bool strict) {
    std::size_t first = 0;
    while (first < text.size()) {
        NameValueSpan span = ScanNameValue(text, first, list.Delimiters());
        if (!span.Found())
            break;
        std::string name =
            list.DecodeName(text.substr(span.nameFirst, span.nameEnd - span.nameFirst));
        // The value is decoded before the map is consulted, so a repeated name's value is decoded
        // too, and a decoder that raises leaves this pair out.
        Ptr<NamedArgValue> holder =
            list.DecodeValue(text.substr(span.valueFirst, span.valueEnd - span.valueFirst));
        // emplace leaves an existing entry alone: with names kept as they stand, "a=1, A=2" keeps
        // 1, or with strict raises at offset 5.
        bool inserted = list.Entries().emplace(std::move(name), holder).second;
        if (!inserted && strict)
            VTHROW(MakeNameError(text, span, "name given twice"));
        // A found pair ends behind its name and equals sign, so each round moves forward and the
        // loop ends.
        first = span.next;
    }
}

NameValueSpan ScanNameValue(std::string_view text, std::size_t first, const ArgDelimiters &d) {
    if (first >= text.size())
        VTHROW(xmsg("name=value scan started at the end of its text"));

    // In "a=x y , b=1" the value starts at 2, gets a provisional end at 3, resumes at y and ends
    // at 5, giving "x y"; the comma at 6 finishes the pair and the next scan starts at 7.
    enum class State { BeforePair, InName, AfterName, AfterEquals, InValue, AfterValue, Done };
    NameValueSpan span;
    State state = State::BeforePair;
    std::size_t pos = first;


    for (; pos < text.size() && state != State::Done; ++pos) {
        const char c = text[pos];
        const bool blank = IsBlank(static_cast<unsigned char>(c));
        switch (state) {
        case State::BeforePair:
            if (!blank && !InSet(d.separators, c)) {
                span.nameFirst = pos;
                state = State::InName;
            }
            break;
        case State::InName:
            if (c == '=') {
                span.nameEnd = pos;
                state = State::AfterEquals;
            } else if (blank) {
                span.nameEnd = pos;
                state = State::AfterName;
            }
            break;
        case State::AfterName:
            if (c == '=')
                state = State::AfterEquals;
            else if (!blank)
                ThrowMissingEquals(text, span);
            break;
        case State::AfterEquals:
            // Quotes are tested before brackets, so a character in both sets quotes. Nesting
            // counts inside quotes as well: where round brackets nest, c='a(')' has the value a(')
            // because the quote inside the bracket does not close it.
            if (std::size_t q = IndexIn(d.quoteOpeners, c); q != std::string_view::npos) {
                span.valueFirst = pos + 1;
                pos = FindClosing(text, pos + 1, d.nestOpeners, d.nestClosers, d.quoteClosers[q]);
                span.valueEnd = pos;
                state = State::Done;
            } else if (std::size_t n = IndexIn(d.nestOpeners, c); n != std::string_view::npos) {
                // For "b=(x, y)" the span is 2 to 8, brackets included, and the comma inside does
                // not end it.
                span.valueFirst = pos;
                pos = FindClosing(text, pos + 1, d.nestOpeners, d.nestClosers, d.nestClosers[n]);
                span.valueEnd = pos + 1;
                state = State::Done;
            } else if (blank) {
                // stay: white space before a value is not part of it
            } else if (InSet(d.separators, c)) {
                // "a=,b=2" gives a an empty value at offset 2. Blanks were tested first, so a
                // white-space separator directly after the equals sign is skipped instead of
                // ending the value.
                span.valueFirst = span.valueEnd = pos;
                state = State::Done;
            } else {
                span.valueFirst = pos;
                state = State::InValue;
            }
            break;
        case State::InValue:
            // Here separators come before blanks, so a white-space separator does end a value.
            if (InSet(d.separators, c)) {
                span.valueEnd = pos;
                state = State::Done;
            } else if (blank) {
                // This end is provisional: if more characters follow before a separator, InValue
                // sets it again, which drops trailing blanks only.
                span.valueEnd = pos;
                state = State::AfterValue;
            }
            break;
        case State::AfterValue:
            if (InSet(d.separators, c))
                state = State::Done;
            else if (!blank)
                state = State::InValue;  // inner white space belongs to the value
            break;
        case State::Done:
            break;
        }
    }

    // The text ended before the final state.
    switch (state) {
    case State::BeforePair:
        // The default span is not Found, which tells the caller to stop.
        return NameValueSpan{};
    case State::InName:
        span.nameEnd = pos;
        ThrowMissingEquals(text, span);
    case State::AfterName:
        ThrowMissingEquals(text, span);
    case State::AfterEquals:
        // "a=" at the end of the text is a valid pair with an empty value.
        span.valueFirst = span.valueEnd = pos;
        break;
    case State::InValue:
        span.valueEnd = pos;
        break;
    case State::AfterValue:
    case State::Done:
        break;
    }
    // The loop's increment still runs after Done is set, so pos is already one past the separator
    // or closing character.
    span.next = pos;

    if (span.nameEnd == NameValueSpan::npos || span.valueFirst == NameValueSpan::npos ||
        span.valueEnd == NameValueSpan::npos)
        VTHROW(xmsg("name=value scan ended with an incomplete pair"));
    return span;
}

std::size_t ExpectChar(std::string_view text, std::size_t first, char c) {
    std::size_t at = text.find(c, first);
    if (at == std::string_view::npos)
        ThrowMissing(c, first);
    return at;
}

// Walks with an explicit stack of open parts instead of recursing, so a text
// of a million opening brackets cannot exhaust the native stack.
std::size_t FindClosing(std::string_view text, std::size_t first, const char *nestOpeners,
                        const char *nestClosers, char closer) {
    struct Open {
        char closer;
        std::size_t first;
    };
    // Each entry remembers the offset just behind its opener, which is where an error about it
    // points.
    std::vector<Open> open{{closer, first}};
    for (std::size_t pos = first; pos < text.size(); ++pos) {
        const char c = text[pos];
        // The closer is tested before the openers, so a part whose two delimiters are equal ends
        // here rather than opening another. A closer that does not belong to the innermost part is
        // an ordinary character: "(a]b)" closes at its last character.
        if (c == open.back().closer) {
            open.pop_back();
            if (open.empty())
                return pos;
            continue;
        }
        std::size_t n = IndexIn(nestOpeners, c);
        if (n == std::string_view::npos)
            continue;
        const char partner = nestClosers[n];
        if (partner == c)
            pos = ExpectChar(text, pos + 1, partner);  // an inner quote: nothing nests in it
        else
            open.push_back({partner, pos + 1});
    }
    // The stack cannot be empty here, because closing the outermost part returns from the loop.
    ThrowMissing(open.back().closer, open.back().first);
}

XLoc MakeNameError(std::string_view text, const NameValueSpan &span, const char *message) {
    if (span.nameFirst == NameValueSpan::npos || span.nameEnd == NameValueSpan::npos ||
        span.nameEnd < span.nameFirst || span.nameEnd > text.size())
        VTHROW(xmsg("name=value error without a name"));
    // The name is taken from the text as written, not as DecodeName would store it, so the message
    // matches the input.
    std::string name(text.substr(span.nameFirst, span.nameEnd - span.nameFirst));
    return XLoc(std::string(message) + ": " + name, span.nameFirst);
}
