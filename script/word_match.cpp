#include "script/word_match.h"

#include <cstring>
#include <istream>
#include <streambuf>

#include "core/string_less.h"
#include "platform/xmsg.h"

namespace {

constexpr const char *kWhiteSpace = " \t\r\n\f\v";
// Characters that end a word: white space, quotes, brackets and the
// operator characters.
constexpr const char *kWordEnds = " \t\r\n\f\v\"'()&|!";

bool IsWhite(int c) { return c > 0 && std::strchr(kWhiteSpace, c) != nullptr; }
bool EndsWord(int c) { return c <= 0 || std::strchr(kWordEnds, c) != nullptr; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct OperatorWord {
    const char *spelling;
    int code;
};
constexpr OperatorWord kOperatorWords[] = {
    {"and", kWordMatchAnd},
    {"not", kWordMatchNot},
    {"or", kWordMatchOr},
};

// Reads a text in place, without copying it into a string stream.
class ViewStreamBuf : public std::streambuf {
public:
    void Set(std::string_view text) {
        char *p = const_cast<char *>(text.data());
        setg(p, p, p + text.size());
    }
};

}  // namespace

// ---------------------------------------------------------------- scanner

int StringExprScan::Lex() {
    if (!Input())
        VTHROW(xmsg("The word-match scanner has no input."));
    for (;;) {
        StartToken();
        const int c = NextTokenChar();
        switch (c) {
        case kEndOfInput:
            if (Wrap())
                return kWordMatchEnd;
            continue;
        case '"':
        case '\'':
            part_ = ReadQuoted(c);
            return kWordMatchPhrase;
        case '(':
        case ')':
            return c;
        case '!':
            return kWordMatchNot;
        case '&':
        case '|': {
            // One character or two: & and && both mean and.
            const int n = NextTokenChar();
            if (n != c && n != kEndOfInput)
                BackUp(1);
            return c == '&' ? kWordMatchAnd : kWordMatchOr;
        }
        default:
            break;
        }
        if (IsWhite(c)) {
            SkipChars(kWhiteSpace);
            continue;
        }
        // Control bytes and DEL belong to no word; bytes from 0x80 on do
        // (UTF-8 letters).
        if (c < 0x20 || c == 0x7F)
            Error("Unexpected byte 0x%02X in word-match expression.", static_cast<unsigned>(c));
        return LexWord();
    }
}

int StringExprScan::LexWord() {
    int c;
    while (!EndsWord(c = NextTokenChar()) && c != 0x7F && c >= 0x20) {
    }
    if (c != kEndOfInput)
        BackUp(1);
    CheckTokenLength();
    const std::string_view word(GetText(), static_cast<size_t>(TokenLength()));
    for (const OperatorWord &op : kOperatorWords)
        if (CompareIgnoreCase(word, op.spelling) == 0)
            return op.code;
    part_.assign(word);
    return kWordMatchPhrase;
}

void StringExprScan::TokenTooLong(const char *) {
    Error("Word too long: a word of a word-match expression may have at most %d characters; a quoted text may be "
          "longer.",
          kBufferSize);
    VTHROW(xmsg("Word too long."));  // Error raises; the compiler cannot see it
}

std::string StringExprScan::Describe(int code) const {
    switch (code) {
    case kWordMatchEnd: return "end of expression";
    case kWordMatchAnd: return "'and'";
    case kWordMatchOr: return "'or'";
    case kWordMatchNot: return "'not'";
    case kWordMatchPhrase: return "\"" + part_ + "\"";
    default: break;
    }
    return std::string("'") + static_cast<char>(code) + "'";
}

// ---------------------------------------------------------------- phrases

std::string NormalizePhrase(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    bool blank = false;
    for (char c : part) {
        if (IsWhite(static_cast<unsigned char>(c))) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(' ');
        blank = false;
        out.push_back(Lower(c));
    }
    return out;
}

void AppendPhrase(std::string &phrase, std::string_view part) {
    if (!phrase.empty() && !part.empty())
        phrase.push_back(' ');
    phrase.append(part);
}

std::string JoinPhrase(std::string_view first, std::string_view second) {
    std::string out(first);
    AppendPhrase(out, second);
    return out;
}

// ---------------------------------------------------------------- parser

void StringExprParse::SetText(std::string_view text) {
    text_.resize(text.size());
    char *out = text_.data();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Branch-free: this runs over every byte of every text matched.
        out[i] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26) << 5));
    }
}

bool StringExprParse::ContainsPhrase(std::string_view phrase) const {
    // A text of a line or two is searched from each place its first byte
    // stands: glibc's memmem spends more on setting up its two-way search
    // than such a text costs, and the text bounds the worst case. Longer
    // texts take memmem, linear whatever the text.
    constexpr size_t kShortText = 256;
    const size_t n = text_.size(), m = phrase.size();
    if (m == 0)
        return true;
    if (m > n)
        return false;
    if (n > kShortText)
        return ::memmem(text_.data(), n, phrase.data(), m) != nullptr;
    const char *at = text_.data();
    const char *const last = text_.data() + (n - m);
    const char first = phrase[0];
    while (at <= last) {
        at = static_cast<const char *>(std::memchr(at, first, static_cast<size_t>(last - at) + 1));
        if (!at)
            return false;
        if (std::memcmp(at + 1, phrase.data() + 1, m - 1) == 0)
            return true;
        ++at;
    }
    return false;
}

bool StringExprParse::Evaluate(const std::vector<WordMatchStep> &steps) const {
    thread_local std::vector<char> stack;
    stack.clear();
    for (const WordMatchStep &step : steps) {
        switch (step.kind) {
        case WordMatchStep::kPhrase: stack.push_back(ContainsPhrase(step.phrase)); break;
        case WordMatchStep::kTrue: stack.push_back(true); break;
        case WordMatchStep::kNot: stack.back() = !stack.back(); break;
        default: {
            const bool right = stack.back();
            stack.pop_back();
            const bool left = stack.back();
            stack.back() = step.kind == WordMatchStep::kOr    ? (left || right)
                           : step.kind == WordMatchStep::kAnd ? (left && right)
                                                              : (left && !right);
            break;
        }
        }
    }
    return stack.back();
}

bool StringExprParse::Parse(StringExprScan &scanner) {
    scanner_ = &scanner;
    depth_ = 0;
    steps_.clear();
    Advance();
    if (token_ == kWordMatchEnd) {
        steps_.push_back({WordMatchStep::kTrue, std::string()});
        return true;
    }
    const bool truth = Or();
    if (token_ != kWordMatchEnd)
        SyntaxError();
    return truth;
}

void StringExprParse::Advance() { token_ = scanner_->Lex(); }

void StringExprParse::SyntaxError() {
    scanner_->Error("Syntax error in word-match expression at %s.", scanner_->Describe(token_).c_str());
    // Error always raises; a virtual call does not let the compiler know.
    VTHROW(xmsg("Syntax error in word-match expression."));
}

// Both sides are always evaluated: every phrase is tested.
bool StringExprParse::Or() {
    bool truth = And();
    while (token_ == kWordMatchOr) {
        Advance();
        const bool right = And();
        truth = truth || right;
        steps_.push_back({WordMatchStep::kOr, std::string()});
    }
    return truth;
}

bool StringExprParse::And() {
    bool truth = Unary();
    while (token_ == kWordMatchAnd || token_ == kWordMatchNot) {
        const bool negate = token_ == kWordMatchNot;
        Advance();
        const bool right = Unary();
        truth = truth && (negate ? !right : right);
        steps_.push_back({negate ? WordMatchStep::kAndNot : WordMatchStep::kAnd, std::string()});
    }
    return truth;
}

void StringExprParse::Enter() {
    if (++depth_ > kStackCapacity)
        scanner_->Error("Word-match expression nested too deeply (more than %d levels of brackets and nots).",
                        kStackCapacity);
}

bool StringExprParse::Unary() {
    if (token_ != kWordMatchNot)
        return Primary();
    Enter();
    Advance();
    const bool truth = !Unary();
    --depth_;
    steps_.push_back({WordMatchStep::kNot, std::string()});
    return truth;
}

bool StringExprParse::Primary() {
    if (token_ == '(') {
        Enter();
        Advance();
        const bool truth = Or();
        if (token_ != ')')
            SyntaxError();
        Advance();
        --depth_;
        return truth;
    }
    if (token_ != kWordMatchPhrase)
        SyntaxError();
    std::string phrase = NormalizePhrase(scanner_->Part());
    Advance();
    while (token_ == kWordMatchPhrase) {
        // In place: joining into a new text each time costs the square of
        // the phrase's length.
        AppendPhrase(phrase, NormalizePhrase(scanner_->Part()));
        Advance();
    }
    const bool truth = ContainsPhrase(phrase);
    steps_.push_back({WordMatchStep::kPhrase, std::move(phrase)});
    return truth;
}

// ---------------------------------------------------------------- matcher

namespace {

// One parse of the expression. The thread's scanner is made on first use
// and reused; nothing of an earlier parse is read.
bool ParseOver(StringExprParse &parser, std::string_view expression) {
    thread_local StringExprScan scanner;
    thread_local ViewStreamBuf buffer;
    thread_local std::istream input(&buffer);
    // The text belongs to the caller: the scanner must not keep it.
    struct Detach {
        ~Detach() {
            scanner.SetInput(nullptr);
            buffer.Set(std::string_view());
        }
    } detach;
    buffer.Set(expression);
    input.clear();
    scanner.SetInput(&input);
    return parser.Parse(scanner);
}

// The steps of the thread's last expression that parsed: a script matching
// one expression against many texts parses it once. The steps give exactly
// what the parse gives, and an expression that failed is never kept, so it
// fails again each time.
struct LastExpression {
    std::string text;
    std::vector<WordMatchStep> steps;
    bool valid = false;
};

}  // namespace

bool StringExprMatcher::Match(std::string_view expression, std::string_view text) {
    thread_local StringExprParse parser;
    thread_local LastExpression last;
    parser.SetText(text);
    if (last.valid && last.text == expression)
        return parser.Evaluate(last.steps);
    last.valid = false;
    const bool truth = ParseOver(parser, expression);
    last.text.assign(expression);
    last.steps = parser.Steps();
    last.valid = true;
    return truth;
}

bool StringExprMatcher::Check(std::string_view expression) {
    thread_local StringExprParse parser;
    ParseOver(parser, expression);
    return true;
}
