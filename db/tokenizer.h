// Tokenizer: splits a text stream into tokens at separator characters,
// skipping comments between tokens. Besides the token it can hand back the
// separators that came before it, so free text (a view's select, an initial
// record, a name of several words) keeps its spacing.
#pragma once

#include <bitset>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

class Tokenizer {
public:
    // A comment runs from the opening to the closing character. It counts
    // as nothing, not as a separator, and only stands where a separator may.
    static constexpr char kCommentOpen = '{';
    static constexpr char kCommentClose = '}';

    // Reads from `in`, which must outlive the tokenizer.
    Tokenizer(std::istream &in, std::string_view separators);
    // Reads from its own copy of `text`.
    Tokenizer(std::string text, std::string_view separators);
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;

    // The returned texts stay valid until the next call that reads.
    // Takes the next token (the pending one when there is one); empty at
    // the end of the input.
    std::string_view Next();
    // The next token without taking it.
    std::string_view More();
    // Takes the next token and returns it with the separators before it.
    std::string_view Token();

    bool SkipsComments() const { return skipComments_; }
    void SetSkipComments(bool on) { skipComments_ = on; }

    // The line (from 1) on which the last token read starts.
    int Line() const { return tokenLine_; }

private:
    void Read();
    bool IsSeparator(int c) const { return c >= 0 && separators_[size_t(c)]; }
    int Get();

    std::bitset<256> separators_;
    bool pending_ = false;
    std::string raw_;     // separators, then the token
    size_t tokenAt_ = 0;  // where the token starts in raw_
    std::unique_ptr<std::istringstream> own_;
    std::istream &in_;
    bool skipComments_ = true;
    int line_ = 1;
    int tokenLine_ = 1;
};
