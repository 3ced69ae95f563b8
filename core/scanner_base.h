// ScannerBase: what every lexical scanner of the system shares.
//
// The scanner owns a token buffer. The current token's text sits at its
// front, terminated by a zero; behind it wait the characters that were read
// ahead or pushed back ("pending"). The first pending character is kept in
// the held character while its buffer slot holds the zero, so GetText() is
// always a terminated text. Characters are unsigned bytes 0..255 throughout;
// -1 only ever means end of input.
//
// A concrete scanner builds a token with StartToken(), then NextTokenChar()
// for each character it takes (from the pending ones first, else from the
// stream) and BackUp() for the characters it read too far. Whole literals and
// comments that need no token text go through GetChar/UngetChar. A token
// may read one character beyond the buffer size (the one that ends it);
// CheckTokenLength refuses it when it is still longer once backed up.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ptr.h"
#include "core/str_printf.h"
#include "core/string_less.h"

class ScannerBase {
public:
    static constexpr int kEndOfInput = -1;
    // The white space between tokens of the script and expression languages.
    static constexpr const char *kWhiteSpace = " \t\r\n\f\v";

    // A reserved word and its token code.
    struct Word {
        const char *spelling;
        int code;
    };
    // A two-character operator and its token code.
    struct OperatorPair {
        char first, second;
        int code;
    };

    // The entry of text (any case) in words, which are sorted by spelling
    // under StringILess; null for none.
    static const Word *FindWord(std::span<const Word> words, std::string_view text) noexcept;
    // Whether every spelling of words comes after the one before it under
    // StringILess, as FindWord needs (for static_assert).
    static constexpr bool WordsInOrder(std::span<const Word> words);
    static bool IsWhiteSpace(int c) noexcept;

    explicit ScannerBase(int bufferSize);
    ScannerBase(std::istream *input, int bufferSize);
    virtual ~ScannerBase();

    ScannerBase(const ScannerBase &) = delete;
    ScannerBase &operator=(const ScannerBase &) = delete;

    // End-of-input hook: 1 means there is no further input.
    virtual int Wrap();
    // Both raise xmsg; text comes from the scanner, never from the input.
    [[noreturn]] virtual void TokenTooLong(const char *text);
    [[noreturn]] virtual void Error(const char *format, ...) VELMOR_PRINTF(2, 3);

    // A new input: counters reset, pending characters dropped.
    void Reset(std::istream *input);
    void SetInput(std::istream *input) { Reset(input); }
    std::istream *Input() const noexcept { return input_; }

    // Next character (0..255), or -1 at the end of input.
    int GetChar();
    // Pushes c back (LIFO); returns c. Pushing back the end of input keeps
    // nothing: the stream answers the end again.
    int UngetChar(int c);

    // A quoted literal after its opening quote, up to the closing quote q,
    // with backslash escapes.
    std::string ReadQuoted(int q);
    // Reads while the characters are in set (a zero-terminated byte set).
    void SkipChars(const char *set);

    // The current token read as a decimal number. A malformed number, and
    // one beyond the largest double, is an Error naming the token; where
    // follows the kind of fault in its text (" in expression", or "").
    double TokenNumber(const char *where);

    void TerminateToken() noexcept;
    void RestoreHeldChar() noexcept;
    const char *GetText() const noexcept { return reinterpret_cast<const char *>(Buf()); }
    int TokenLength() const noexcept { return tokenLength_; }

    int Line() const noexcept { return line_; }
    int PreviousChar() const noexcept { return previousChar_; }
    int StartCondition() const noexcept { return startCondition_; }
    void SetStartCondition(int s) noexcept { startCondition_ = s; }
    // Byte offset of the next character the scanner hands out, counted
    // from where the stream stood at Reset. Kept by the scanner itself:
    // tellg() answers -1 once the stream has reached its end.
    uint32_t Position() const noexcept { return static_cast<uint32_t>(consumed_ - Pending()); }
    int BufferSize() const noexcept { return bufferSize_; }

protected:
    // Token building for concrete scanners.
    void StartToken();
    int NextTokenChar();
    void BackUp(int count);
    // TokenTooLong when the token, once backed up, exceeds the buffer size.
    void CheckTokenLength();

    // The rest of a name after its first character: its whole text.
    std::string_view ScanName();
    // The rest of a number after its first digit or point: its value (see
    // TokenNumber for where). Letters, digits and points belong to it, and
    // a sign right after an exponent mark, so 12abc or 1.2.3 is one bad
    // number, not two tokens.
    double ScanNumber(const char *where);
    // After a point: whether a digit follows (nothing is taken).
    bool DigitFollows();
    // c and the next character as one of pairs: the pair's code; else 0,
    // with the next character put back.
    int ScanOperatorPair(int c, std::span<const OperatorPair> pairs);
    // Control bytes, DEL and bytes from 0x80 on belong to no token: an
    // Error naming c, the byte, where it was not allowed ("outside a string
    // in expression").
    void RefuseStrayByte(int c, const char *where);
    // The automaton state reached at each token position, for scanners that
    // back up to their last accepting state.
    unsigned short &StateAt(int i) const noexcept { return stateArray_[static_cast<size_t>(i)]; }

private:
    int Pending() const noexcept { return filled_ - tokenLength_; }
    int ReadFromStream();
    // Line counting. A line ends at LF, CR LF or a CR alone (files from old
    // Mac editors), so a CR counts and an LF counts unless a CR came just
    // before it. Whether a character counted depends on the one handed out
    // before it, so the last characters handed out are kept, in a ring
    // longer than any run of push-backs.
    void Handed(int c) noexcept;
    void Returned(int c) noexcept;

    PtrArray<unsigned short> stateArray_;
    PtrArray<unsigned char> textArray_;
    int bufferSize_;
    int filled_ = 0;
    int startCondition_ = 0;
    int previousChar_ = '\n';
    unsigned char held_ = 0;
    std::istream *input_ = nullptr;
    int line_ = 1;
    int tokenLength_ = 0;
    int64_t consumed_ = 0;
    std::vector<unsigned char> handed_;
    int64_t handedCount_ = 0;

    unsigned char *Buf() const noexcept { return textArray_.Get(); }
};

constexpr bool ScannerBase::WordsInOrder(std::span<const Word> words) {
    for (size_t i = 1; i < words.size(); ++i)
        if (CompareIgnoreCase(words[i - 1].spelling, words[i].spelling) >= 0)
            return false;
    return true;
}
