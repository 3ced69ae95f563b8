#include "mime/mime_words.h"

#include <algorithm>
#include <map>

#include "core/hex_digit.h"

#include "core/string_less.h"
#include "mime/charset_text.h"
#include "mime/mime_decoder.h"

namespace {

bool IsLinearWhite(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool SameNoCase(std::string_view a, std::string_view b) noexcept { return CompareIgnoreCase(a, b) == 0; }

bool HasAnyOf(std::string_view text, std::string_view set) noexcept {
    return text.find_first_of(set) != std::string_view::npos;
}

}  // namespace

namespace {

// The decoded bytes of adjacent encoded words in one charset, held until the
// run ends: a character may be split between two words, and a stateful
// charset (ISO-2022-JP) spans them.
class WordRun {
public:
    void Add(std::string_view charset, std::string_view bytes, std::string &out) {
        if (!SameNoCase(charset, charset_))
            Flush(out);
        charset_.assign(charset);
        bytes_.append(bytes);
    }
    void Flush(std::string &out) {
        if (!bytes_.empty())
            AppendAsUtf8(charset_, bytes_, out);
        bytes_.clear();
    }

private:
    std::string charset_;
    std::string bytes_;
};

}  // namespace

std::string DecodeEncodedWords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string decoded;
    WordRun run;
    size_t pending = 0;
    bool afterWord = false;
    // Where the next "?=" lies at or after closeFrom: searched once for all
    // the words before it, so an unclosed word costs one scan, not one per
    // "=?" after it.
    size_t closeFrom = 0;
    size_t close = 0;
    bool closeKnown = false;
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
                if (code >= 0 && (!closeKnown || (close != std::string_view::npos && close < q1 + 3) || q1 + 3 < closeFrom)) {
                    closeFrom = q1 + 3;
                    close = text.find("?=", closeFrom);
                    closeKnown = true;
                }
                if (code >= 0 && close != std::string_view::npos) {
                    if (!afterWord) {
                        run.Flush(out);
                        out.append(text.substr(pending, i - pending));
                    }
                    const std::string_view encoded = text.substr(q1 + 3, close - (q1 + 3));
                    decoded.resize(encoded.size());
                    MimeDecoder decoder = MimeDecoder::Create(code, CharsetMap::Get(), true);
                    size_t written = decoder.Decode(encoded.data(), encoded.size(), decoded.data());
                    written += decoder.Finish(decoded.data() + written);
                    run.Add(text.substr(i + 2, q1 - (i + 2)), std::string_view(decoded.data(), written), out);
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
    run.Flush(out);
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

// One piece of an RFC 2231 parameter: name*, name*N or name*N*.
struct ExtendedPiece {
    std::string base;
    uint32_t number = 0;
    bool encoded = false;
    size_t param = 0;  // where it stands in the list
};

bool ParseExtendedName(std::string_view name, ExtendedPiece &piece) {
    const size_t star = name.find('*');
    if (star == std::string_view::npos || star == 0)
        return false;
    piece.base.assign(name.substr(0, star));
    std::string_view rest = name.substr(star + 1);
    if (rest.empty()) {
        piece.encoded = true;  // name*: one piece, encoded
        return true;
    }
    piece.encoded = rest.back() == '*';
    if (piece.encoded)
        rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 6)
        return false;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        piece.number = piece.number * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

// The bytes of a %XX-escaped value.
void AppendPercentDecoded(std::string_view value, std::string &out) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && HexDigitValue(value[i + 1]) >= 0 &&
            HexDigitValue(value[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(value[i + 1]) * 16 + HexDigitValue(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
}

}  // namespace

void JoinExtendedParams(std::vector<MsgFieldValues::Param> &params) {
    std::vector<ExtendedPiece> pieces;
    for (size_t i = 0; i < params.size(); ++i) {
        ExtendedPiece piece;
        if (ParseExtendedName(params[i].name, piece)) {
            piece.param = i;
            pieces.push_back(std::move(piece));
        }
    }
    if (pieces.empty())
        return;
    // By name, then by number; the first of two equal pieces counts.
    std::stable_sort(pieces.begin(), pieces.end(), [](const ExtendedPiece &a, const ExtendedPiece &b) {
        const int order = CompareIgnoreCase(a.base, b.base);
        return order != 0 ? order < 0 : a.number < b.number;
    });
    // The first plain parameter of each name, which a joined value replaces.
    const auto lessNoCase = [](const std::string &a, const std::string &b) { return CompareIgnoreCase(a, b) < 0; };
    std::map<std::string, size_t, decltype(lessNoCase)> plain(lessNoCase);
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name.find('*') == std::string::npos)
            plain.emplace(params[i].name, i);
    std::vector<bool> drop(params.size(), false);
    for (size_t first = 0; first < pieces.size();) {
        size_t last = first;
        while (last < pieces.size() && SameNoCase(pieces[last].base, pieces[first].base))
            ++last;
        // Pieces 0, 1, 2 ... in a row; a gap ends the value.
        std::string charset;
        std::string bytes;
        uint32_t expected = 0;
        for (size_t k = first; k < last; ++k) {
            const ExtendedPiece &piece = pieces[k];
            drop[piece.param] = true;
            if (piece.number != expected)
                continue;
            ++expected;
            std::string_view value = params[piece.param].value;
            if (piece.encoded && piece.number == 0) {
                // charset'language'value
                const size_t q1 = value.find('\'');
                const size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charset.assign(value.substr(0, q1));
                    value.remove_prefix(q2 + 1);
                }
            }
            if (piece.encoded)
                AppendPercentDecoded(value, bytes);
            else
                bytes.append(value);
        }
        std::string text;
        AppendAsUtf8(charset, bytes, text);
        // The joined value takes the place of a plain parameter of the same
        // name (the plain one is the fallback of older readers), else of its
        // first piece.
        const auto found = plain.find(pieces[first].base);
        const size_t at = found != plain.end() ? found->second : pieces[first].param;
        params[at].name = pieces[first].base;
        params[at].value = std::move(text);
        drop[at] = false;
        first = last;
    }
    size_t kept = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        if (drop[i])
            continue;
        if (kept != i)
            params[kept] = std::move(params[i]);
        ++kept;
    }
    params.resize(kept);
}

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
        while (i < n && InSet(text[i], kEqualsSet))
            ++i;
        if (i >= n)
            break;
        std::string value;
        if (text[i] == '"') {
            ++i;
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
    JoinExtendedParams(result.params);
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
