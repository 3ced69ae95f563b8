// Word-match expressions: words and phrases joined by and, or and not,
// tested against a text without regard to letter case.
//
//     invoice and (paid or "credit note") not draft
//
// Spellings: and, &&, & - or, ||, | - not, ! (the words in any case). Words
// in a row are one phrase, searched with one blank between the words; a
// quoted text ('...' or "...", with backslash escapes) is one phrase part
// whose white-space runs count as one blank. A phrase matches wherever it
// stands in the text, also inside a longer word. Precedence, tightest
// first: prefix not; and and the binary "x not y" (x and not y); or; both
// binary forms group to the left. The empty expression matches every text.
//
// Every match tests every phrase (there is no short cut) and folds ASCII
// letters of both sides to lower case. A thread keeps the parsed steps of
// the last expression it matched, so matching one expression against many
// texts parses it once; the answers and errors are those of a new parse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/scanner_base.h"

enum WordMatchToken : int {
    kWordMatchEnd = 0,
    kWordMatchAnd = 257,     // and, &&, &
    kWordMatchOr = 258,      // or, ||, |
    kWordMatchNot = 259,     // not, !
    kWordMatchPhrase = 260,  // a word, or a quoted text
    // '(' and ')' stand for themselves.
};

class StringExprScan : public ScannerBase {
public:
    // The longest word, as for names of the script language.
    static constexpr int kBufferSize = 150;

    StringExprScan() : ScannerBase(kBufferSize) {}

    // The next token code; a phrase part leaves its text in Part().
    int Lex();
    const std::string &Part() const noexcept { return part_; }

    // A printable spelling of a token, for error messages.
    std::string Describe(int code) const;

    [[noreturn]] void TokenTooLong(const char *text) override;

private:
    int LexWord();

    std::string part_;
};

// One step of an expression in postfix order, as its parse met it.
struct WordMatchStep {
    enum Kind : unsigned char { kPhrase, kTrue, kNot, kAnd, kAndNot, kOr } kind;
    std::string phrase;  // of a kPhrase step, normalised
};

class StringExprParse {
public:
    // How deep parentheses and prefix nots may nest, in a check and in a
    // match alike: an expression that passes the check never fails later.
    static constexpr int kStackCapacity = 150;

    // The text the phrases are searched in, folded to lower case here.
    void SetText(std::string_view text);
    // Parses the scanner's expression, evaluating as it goes; the truth of
    // the whole expression (true for an empty one). Errors raise xmsg
    // through the scanner.
    bool Parse(StringExprScan &scanner);
    bool ContainsPhrase(std::string_view phrase) const;
    // The steps of the last successful Parse, and their truth for the
    // current text: the same as parsing again.
    const std::vector<WordMatchStep> &Steps() const noexcept { return steps_; }
    bool Evaluate(const std::vector<WordMatchStep> &steps) const;

private:
    bool Or();
    bool And();
    bool Unary();
    bool Primary();
    // One more open bracket or prefix not; an error beyond the capacity.
    void Enter();
    void Advance();
    [[noreturn]] void SyntaxError();

    StringExprScan *scanner_ = nullptr;
    int token_ = kWordMatchEnd;
    int depth_ = 0;
    std::string text_;
    std::vector<WordMatchStep> steps_;
};

// Trims white space, reduces inner runs of it to one blank and folds the
// letters to lower case.
std::string NormalizePhrase(std::string_view part);
// The two joined by one blank; an empty side adds nothing.
std::string JoinPhrase(std::string_view first, std::string_view second);
// As JoinPhrase, appending part to phrase in place.
void AppendPhrase(std::string &phrase, std::string_view part);

class StringExprMatcher {
public:
    explicit StringExprMatcher(std::string expression = std::string()) : expression_(std::move(expression)) {}

    const std::string &Expression() const noexcept { return expression_; }
    // Replaces the expression without checking it.
    void SetExpression(std::string expression) { expression_ = std::move(expression); }

    bool Match(std::string_view text) const { return Match(expression_, text); }
    bool Check() const { return Check(expression_); }

    // Whether text satisfies the expression; xmsg when the expression is
    // malformed.
    static bool Match(std::string_view expression, std::string_view text);
    // True, or the xmsg of the expression's first fault.
    static bool Check(std::string_view expression);

private:
    std::string expression_;
};
