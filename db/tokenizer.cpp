/*
 * Splits a stream into tokens, one read at a time. Read fills raw_ with the separators and then
 * the token, and tokenAt_ marks the border between them. Next returns the part after the border
 * and Token the whole, while More leaves the read pending for either.
 */
#include "db/tokenizer.h"

namespace {
void SetSeparators(std::bitset<256> &set, std::string_view chars) {
    for (char c : chars)
        set.set(static_cast<unsigned char>(c));
}
}  // namespace

Tokenizer::Tokenizer(std::istream &in, std::string_view separators) : in_(in) { SetSeparators(separators_, separators); }

// own_ is declared before in_ and so is initialised first; in_ needs it to bind to.
Tokenizer::Tokenizer(std::string text, std::string_view separators)
    : own_(std::make_unique<std::istringstream>(std::move(text))), in_(*own_) {
    SetSeparators(separators_, separators);
}

int Tokenizer::Get() {
    const int c = in_.get();
    if (c == '\n')
        ++line_;
    return c == std::char_traits<char>::eof() ? -1 : c;
}

void Tokenizer::Read() {
    raw_.clear();
    int c = Get();
    while (c >= 0) {
        if (IsSeparator(c)) {
            raw_ += char(c);
            c = Get();
            continue;
        }
        if (skipComments_ && c == kCommentOpen) {
            do
                c = Get();
            while (c >= 0 && c != kCommentClose);
            if (c < 0)
                break;
            // The character after the close is taken as it is: a separator
            // goes on as above, anything else (another opening character
            // too) starts the token.
            c = Get();
            if (c < 0 || IsSeparator(c))
                continue;
        }
        break;
    }
    // At the end of the input the border is the end of raw_: Next gives an empty text, while Token
    // still returns trailing separators.
    tokenAt_ = raw_.size();
    tokenLine_ = line_;
    if (c < 0)
        return;
    raw_ += char(c);
    // Peeking leaves the separator for the next Read: with space and comma as separators, "a, b"
    // gives "a", then ", b" with tokenAt_ 2.
    for (int next = in_.peek(); next != std::char_traits<char>::eof() && !IsSeparator(next); next = in_.peek())
        raw_ += char(Get());
}

std::string_view Tokenizer::Next() {
    if (!pending_)
        Read();
    pending_ = false;
    return std::string_view(raw_).substr(tokenAt_);
}

std::string_view Tokenizer::More() {
    if (!pending_) {
        Read();
        pending_ = true;
    }
    return std::string_view(raw_).substr(tokenAt_);
}

std::string_view Tokenizer::Token() {
    if (!pending_)
        Read();
    pending_ = false;
    return raw_;
}
