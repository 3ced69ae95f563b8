#include "db/query_to_sql.h"

#include <vector>

#include "db/field.h"
#include "trace_net/trace.h"

namespace {
constexpr std::string_view kSeparators = " \t\r\n";
constexpr std::string_view kFill = " ";
constexpr std::string_view kConditionKeyword = "WHERE";
constexpr std::string_view kEqualEmpty = "=''";
constexpr std::string_view kNotEqualEmpty = "<>''";
constexpr std::string_view kEmptyOperand = "''";
constexpr std::string_view kEqual = "=";
constexpr std::string_view kNotEqual = "<>";
constexpr std::string_view kMarker = "CAST";
constexpr std::string_view kOpen = "( ";
constexpr std::string_view kClose = " )";
constexpr std::string_view kEqualFirst = " = '' OR ";
constexpr std::string_view kEqualSecond = " IS NULL";
constexpr std::string_view kNotEqualFirst = " <> '' AND ";
constexpr std::string_view kNotEqualSecond = " IS NOT NULL";

bool IsSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// Characters next to which an apostrophe opens or closes a literal rather
// than standing inside a word.
bool IsBoundary(char c) {
    return std::string_view("'(),;=<>!|+-*/ \t\r\n").find(c) != std::string_view::npos;
}

// True when the apostrophe at i stands inside a word: neither neighbour is a
// boundary, the start or the end.
bool InWordApostrophe(std::string_view s, size_t i) {
    return i > 0 && i + 1 < s.size() && !IsBoundary(s[i - 1]) && !IsBoundary(s[i + 1]);
}

struct Piece {
    std::string run;  // separators in front of the token
    std::string token;
    bool comment = false;  // a "--" comment: the token runs to the end of its line
};

constexpr std::string_view kCommentStart = "--";

// Splits into tokens and the separator runs before them; a quoted literal
// and a double-quoted name stay inside their token whatever they hold, and
// a "--" comment is a token of its own up to the end of its line. Returns
// the trailing run.
std::vector<Piece> Split(std::string_view s, std::string &trailing) {
    std::vector<Piece> out;
    size_t i = 0;
    while (i < s.size()) {
        Piece p;
        while (i < s.size() && IsSeparator(s[i]))
            p.run += s[i++];
        if (i == s.size()) {
            trailing = p.run;
            break;
        }
        if (s.substr(i, kCommentStart.size()) == kCommentStart) {
            const size_t end = std::min(s.find('\n', i), s.size());
            p.token.assign(s.substr(i, end - i));
            p.comment = true;
            i = end;
            out.push_back(std::move(p));
            continue;
        }
        bool inLiteral = false, inName = false;
        while (i < s.size() && (inLiteral || inName || !IsSeparator(s[i]))) {
            char c = s[i];
            if (!inLiteral && !inName && s.substr(i, kCommentStart.size()) == kCommentStart)
                break;  // the comment starts a token of its own
            if (c == '"' && !inLiteral) {
                inName = !inName;  // a doubled "" inside a name closes and opens it again
            } else if (c == '\'' && !inName) {
                if (!inLiteral) {
                    if (!InWordApostrophe(s, i))
                        inLiteral = true;
                } else if (i + 1 < s.size() && s[i + 1] == '\'') {
                    p.token += "''";
                    i += 2;
                    continue;
                } else if (!InWordApostrophe(s, i)) {
                    inLiteral = false;
                }
            }
            p.token += c;
            ++i;
        }
        out.push_back(std::move(p));
    }
    return out;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && TokenEquals(s.substr(s.size() - tail.size()), tail);
}

// An operand that a form may rewrite: not empty, no literal in it, and not
// the end of a longer operator (a>='' and a!='' stay as written).
bool IsPlainOperand(std::string_view op) {
    if (op.empty() || op.find('\'') != std::string_view::npos)
        return false;
    char last = op.back();
    return last != '<' && last != '>' && last != '!' && last != '=';
}

// Step 7 on one token: doubles each apostrophe that stands inside a word,
// outside double-quoted names. Its neighbours outside the token are
// separators, so a token decides alone.
std::string DoubleInWordApostrophes(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    bool inName = false;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '"')
            inName = !inName;
        else if (s[i] == '\'' && !inName && InWordApostrophe(s, i))
            out += '\'';
    }
    return out;
}
}  // namespace

bool TokenEquals(std::string_view a, std::string_view b) { return NameEquals(a, b); }

bool HasConditionMarker(std::string_view operand) {
    for (size_t i = 0; i + kMarker.size() <= operand.size(); ++i)
        if (TokenEquals(operand.substr(i, kMarker.size()), kMarker))
            return true;
    return false;
}

std::string BuildOperandCondition(std::string_view operand, OperandForm form) {
    const bool eq = form == OperandForm::Equal;
    std::string out(kOpen);
    if (!HasConditionMarker(operand)) {
        out += operand;
        out += eq ? kEqualFirst : kNotEqualFirst;
    }
    out += operand;
    out += eq ? kEqualSecond : kNotEqualSecond;
    out += kClose;
    return out;
}

std::string NormalizeSeparator(std::string_view run, bool first) {
    std::string out;
    for (char c : run)
        if (c != '\t' && c != '\r' && c != '\n')
            out += c;
    if (out.empty() && !first)
        out = kFill;
    return out;
}

std::string QueryToSql(std::string_view query) {
    VTRACE(Detail, "query %.*s", int(query.size()), query.data());
    std::string trailing;
    std::vector<Piece> pieces = Split(query, trailing);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // A comment ends at its line break, which stays.
        pieces[i].run = i > 0 && pieces[i - 1].comment ? std::string("\n") : NormalizeSeparator(pieces[i].run, i == 0);
        if (!pieces[i].comment)
            pieces[i].token = DoubleInWordApostrophes(pieces[i].token);
    }

    std::string out;
    size_t i = 0;
    for (; i < pieces.size(); ++i) {
        if (TokenEquals(pieces[i].token, kConditionKeyword))
            break;
        out += pieces[i].run;
        out += pieces[i].token;
    }
    auto tokenAt = [&](size_t k) {
        return k < pieces.size() && !pieces[k].comment ? &pieces[k].token : nullptr;
    };
    for (; i < pieces.size(); ++i) {
        const std::string &t = pieces[i].token;
        out += pieces[i].run;
        if (pieces[i].comment) {
            out += t;
            continue;
        }
        const std::string *next = tokenAt(i + 1);
        const std::string *after = next ? tokenAt(i + 2) : nullptr;
        std::string_view tv = t;
        if (EndsWithNoCase(tv, kNotEqualEmpty) && IsPlainOperand(tv.substr(0, tv.size() - kNotEqualEmpty.size()))) {
            out += BuildOperandCondition(tv.substr(0, tv.size() - kNotEqualEmpty.size()), OperandForm::NotEqual);
        } else if (EndsWithNoCase(tv, kEqualEmpty) &&
                   IsPlainOperand(tv.substr(0, tv.size() - kEqualEmpty.size()))) {
            out += BuildOperandCondition(tv.substr(0, tv.size() - kEqualEmpty.size()), OperandForm::Equal);
        } else if (next && TokenEquals(*next, kEqualEmpty) && IsPlainOperand(tv)) {
            out += BuildOperandCondition(tv, OperandForm::Equal);
            ++i;
        } else if (next && TokenEquals(*next, kNotEqualEmpty) && IsPlainOperand(tv)) {
            out += BuildOperandCondition(tv, OperandForm::NotEqual);
            ++i;
        } else if (next && TokenEquals(*next, kEmptyOperand) && EndsWithNoCase(tv, kNotEqual) &&
                   IsPlainOperand(tv.substr(0, tv.size() - kNotEqual.size()))) {
            out += BuildOperandCondition(tv.substr(0, tv.size() - kNotEqual.size()), OperandForm::NotEqual);
            ++i;
        } else if (next && TokenEquals(*next, kEmptyOperand) && EndsWithNoCase(tv, kEqual) &&
                   IsPlainOperand(tv.substr(0, tv.size() - kEqual.size()))) {
            out += BuildOperandCondition(tv.substr(0, tv.size() - kEqual.size()), OperandForm::Equal);
            ++i;
        } else if (after && TokenEquals(*after, kEmptyOperand) && TokenEquals(*next, kEqual) && IsPlainOperand(tv)) {
            out += BuildOperandCondition(tv, OperandForm::Equal);
            i += 2;
        } else if (after && TokenEquals(*after, kEmptyOperand) && TokenEquals(*next, kNotEqual) &&
                   IsPlainOperand(tv)) {
            out += BuildOperandCondition(tv, OperandForm::NotEqual);
            i += 2;
        } else {
            out += t;
        }
    }
    if (!trailing.empty())
        out += NormalizeSeparator(trailing, pieces.empty());
    return out;
}
