/*
 * Takes MIME header field values apart and builds them: encoded words, parameters, name codes and
 * quotes. Each function scans the text it is given and keeps nothing between calls.
 * ParseFieldParams yields the bare strings that the code functions expect, since these compare
 * whole names and do not strip blanks or parameters. An unknown name gets a fallback code, not an
 * error.
 */
#include "mime/mime_words.h"

#include "core/string_less.h"
#include "mime/mime_decoder.h"

namespace {

bool IsLinearWhite(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool SameNoCase(std::string_view a, std::string_view b) noexcept { return CompareIgnoreCase(a, b) == 0; }

bool HasAnyOf(std::string_view text, std::string_view set) noexcept {
    return text.find_first_of(set) != std::string_view::npos;
}

}  // namespace

std::string DecodeEncodedWords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Text from pending up to i is not yet copied to out; it goes there in one piece before a word
    // or at the end.
    size_t pending = 0;
    bool afterWord = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (text[i] == '=' && i + 1 < n && text[i + 1] == '?') {
            const size_t q1 = text.find('?', i + 2);
            if (q1 != std::string_view::npos && q1 + 2 < n && text[q1 + 2] == '?') {
                const char letter = text[q1 + 1];
                int32_t code = -1;
                if (letter == 'B' || letter == 'b')
                    code = static_cast<int32_t>(TransferCode::kBase64);
                else if (letter == 'Q' || letter == 'q')
                    code = static_cast<int32_t>(TransferCode::kQuotedPrintable);
                // The search starts past the third question mark because encoded text may begin
                // with an equals sign: in =?x?Q?=41?= the end is found at 9, where a search from 5
                // would stop at the mark before =41.
                const size_t close = code < 0 ? std::string_view::npos : text.find("?=", q1 + 3);
                if (close != std::string_view::npos) {
                    // When only white space has come since the last word, the run is dropped by
                    // not copying it, so two words holding a and b, with a blank between them,
                    // give ab.
                    if (!afterWord)
                        out.append(text.substr(pending, i - pending));
                    const std::string_view encoded = text.substr(q1 + 3, close - (q1 + 3));
                    const size_t base = out.size();
                    // The room equals the encoded length, which relies on the decoder never
                    // writing more bytes than it is given; the later resize cuts off the rest.
                    out.resize(base + encoded.size());
                    MimeDecoder decoder = MimeDecoder::Create(code, CharsetMap::Get(), true);
                    const size_t written = decoder.Decode(encoded.data(), encoded.size(), out.data() + base);
                    out.resize(base + written);
                    i = close + 2;
                    pending = i;
                    afterWord = true;
                    continue;
                }
            }
        }
        if (!IsLinearWhite(text[i]))
            afterWord = false;
        ++i;
    }
    out.append(text.substr(pending));
    return out;
}

namespace {

constexpr std::string_view kMainStop = "; \t\r\n";
constexpr std::string_view kParamSeparators = "; \t\r\n";
constexpr std::string_view kNameStop = "=; \t\r\n";
constexpr std::string_view kEqualsSet = "= \t\r\n";
constexpr std::string_view kValueStop = "; \t\r\n";

bool InSet(char c, std::string_view set) noexcept { return set.find(c) != std::string_view::npos; }

}  // namespace

// Blanks separate parameters as semicolons do: text/plain a=1 b=2 gives the main value text/plain
// and both parameters.
MsgFieldValues ParseFieldParams(std::string_view text, bool backslash) {
    MsgFieldValues result;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const size_t mainStart = i;
    while (i < n && !InSet(text[i], kMainStop))
        ++i;
    result.main.assign(text.substr(mainStart, i - mainStart));
    for (;;) {
        while (i < n && InSet(text[i], kParamSeparators))
            ++i;
        if (i >= n)
            break;
        const size_t nameStart = i;
        while (i < n && !InSet(text[i], kNameStop))
            ++i;
        if (i == nameStart)
            break;
        std::string name(text.substr(nameStart, i - nameStart));
        // Blanks around the equals sign go with it, so a = 1 reads like a=1. A name followed by a
        // semicolon gets an empty value; one with nothing after it is left out.
        while (i < n && InSet(text[i], kEqualsSet))
            ++i;
        if (i >= n)
            break;
        std::string value;
        if (text[i] == '"') {
            ++i;
            // Without a closing quote the value runs to the end of the text.
            while (i < n && text[i] != '"') {
                if (backslash && text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ++i;
                value.push_back(text[i++]);
            }
            if (i < n)
                ++i;  // the closing quote
        } else {
            const size_t valueStart = i;
            while (i < n && !InSet(text[i], kValueStop))
                ++i;
            value.assign(text.substr(valueStart, i - valueStart));
        }
        result.params.push_back({std::move(name), std::move(value)});
    }
    return result;
}

const std::string &MsgFieldValues::GetParam(std::string_view name) const {
    // Static because the caller gets a reference that must outlive the call.
    static const std::string kEmpty;
    for (const Param &p : params)
        if (SameNoCase(p.name, name))
            return p.value;
    return kEmpty;
}

bool MsgFieldValues::HasParam(std::string_view name) const {
    for (const Param &p : params)
        if (SameNoCase(p.name, name))
            return true;
    return false;
}

namespace {

// In this table and the three below, a name's position is its code, so inserting a name would
// shift the codes after it.
constexpr std::string_view kMediaTypes[] = {"text", "image", "audio", "video", "application", "message",
                                            "multipart"};
constexpr std::string_view kSubtypes[] = {"plain",           "mixed",       "alternative", "digest",
                                          "delivery-status", "appledouble", "rfc822",      "related"};
constexpr std::string_view kTransferEncodings[] = {"7bit",   "8bit",       "quoted-printable",
                                                   "base64", "x-uuencode", "uuencode"};
constexpr std::string_view kDispositions[] = {"attachment", "inline", "form-data"};

template <size_t N>
int32_t CodeOf(std::string_view text, const std::string_view (&names)[N], int32_t fallback) {
    for (size_t i = 0; i < N; ++i)
        if (SameNoCase(text, names[i]))
            return static_cast<int32_t>(i);
    return fallback;
}

}  // namespace

int32_t MimeTypeCode(std::string_view contentType) {
    return CodeOf(contentType.substr(0, contentType.find('/')), kMediaTypes, 7);
}

int32_t MimeSubtypeCode(std::string_view contentType) {
    const size_t slash = contentType.find('/');
    if (slash == std::string_view::npos)
        return 8;
    // Everything after the slash is compared, so parameters must be gone: text/plain gives 0, but
    // text/plain; a=b gives 8.
    return CodeOf(contentType.substr(slash + 1), kSubtypes, 8);
}

int32_t TransferEncodingCode(std::string_view name) { return CodeOf(name, kTransferEncodings, 6); }

int32_t DispositionCode(std::string_view name) { return CodeOf(name, kDispositions, 1); }

const char *TransferEncodingName(int32_t code) {
    switch (code) {
    case 0:
        return "7bit";
    case 1:
        return "8bit";
    case 2:
        return "quoted-printable";
    case 3:
        return "base64";
    case 4:
    // Both uuencode names are written alike, so 5 reads back as 4.
    case 5:
        return "x-uuencode";
    default:
        return "binary";
    }
}

namespace {

// The specials of addresses (RFC 822) and of parameter values (RFC 2045),
// blanks and control bytes included.
constexpr std::string_view kAddressSpecials = "()<>@,;:\\\".[] \t";
// Unlike the address set, this one has / ? = and lacks the dot: a.b is quoted only under kAddress,
// a=b only under kParameter.
constexpr std::string_view kParameterSpecials = "()<>@,;:\\\"/[]?= \t";
constexpr std::string_view kEscapeSet = "\"\\";

}  // namespace

std::string QuoteParamValue(std::string_view value, QuoteRules which) {
    bool quote = false;
    if (which == QuoteRules::kAddress)
        quote = HasAnyOf(value, kAddressSpecials);
    else if (which == QuoteRules::kParameter)
        quote = HasAnyOf(value, kParameterSpecials);
    if (which != QuoteRules::kNone && !quote)
        for (char c : value)
            if (static_cast<unsigned char>(c) >= 128 || static_cast<unsigned char>(c) < 32)
                quote = true;
    if (!quote)
        return std::string(value);
    // A value already in quotes gets here too, as the quote mark is in both sets; stripping first
    // keeps it from being quoted twice.
    const std::string bare = UnquoteParamValue(value);
    std::string out;
    out.reserve(bare.size() + 2);
    out.push_back('"');
    for (char c : bare) {
        if (InSet(c, kEscapeSet))
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string UnquoteParamValue(std::string_view value) {
    // The size test keeps a lone quote mark from serving as both ends.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::string(value);
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // Here a backslash escapes any character, unlike in ParseFieldParams. One right before the
        // closing quote has nothing to escape and stays.
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        out.push_back(value[i]);
    }
    return out;
}
