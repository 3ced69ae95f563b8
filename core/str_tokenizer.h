// Splitting texts: a tokenizer that keeps the separator runs, and a reader
// of one field of a delimited line with a quote character.
#pragma once

#include <deque>
#include <string>

// A text split into tokens and the separator runs before them. Separator run
// i stands in front of token i (empty for a token at the very start); a text
// that ends in separators has one run more than tokens.
class StrTokenizer {
public:
    // text may be null; separators is the set of separator characters.
    StrTokenizer(const char *text, const char *separators);

    const std::deque<std::string> &Tokens() const noexcept { return tokens_; }
    const std::deque<std::string> &Separators() const noexcept { return separators_; }

    // Collects the run of separators at pos into run and the characters up
    // to the next separator into token. Returns the position of that
    // separator, or null when the end of the text was reached.
    static const char *NextToken(const char *pos, const char *separators, std::string &token,
                                 std::string &run);

private:
    std::deque<std::string> tokens_;
    std::deque<std::string> separators_;
};

// Reads one field starting at pos into field. Text between two quote
// characters may hold the delimiter; a doubled quote inside a quoted part is
// one quote, and a quote in the middle of an unquoted part opens a quoted
// part there. Returns the position behind the delimiter, or null when the
// field ended at the end of the text (an unclosed quote takes the rest).
const char *ReadDelimitedField(std::string &field, const char *pos, char delimiter, char quote);
