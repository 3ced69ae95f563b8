/*
 * Reads characters from a stream for a scanner and keeps the current token as zero-terminated text
 * in a fixed buffer. Behind the token lie pending characters, read but not yet used; the
 * terminator covers the first of them, whose value waits in held_. NextTokenChar lengthens the
 * token and GetChar bypasses it; both take pending characters before the stream and report to
 * Handed, which counts lines. BackUp and UngetChar undo this through Returned. StartToken must run
 * between tokens, or new characters join the old one.
 */
#include "core/scanner_base.h"

#include <cstring>

#include "core/decimal_text.h"

#include "platform/xmsg.h"

namespace {
// The limit in the text: the writer has to shorten the name or number.
std::string TooLongText(int bufferSize) {
    return StrPrintf("Token too long: a name or number may have at most %d characters.", bufferSize);
}
}  // namespace

ScannerBase::ScannerBase(int bufferSize) : ScannerBase(nullptr, bufferSize) {}

ScannerBase::ScannerBase(std::istream *input, int bufferSize)
    // One slot beyond the token's capacity and its terminator: a token of
    // full length still reads the character that ends it.
    : stateArray_(static_cast<size_t>(bufferSize) + 2),
      textArray_(static_cast<size_t>(bufferSize) + 2),
      bufferSize_(bufferSize),
      handed_(static_cast<size_t>(bufferSize) + 4) {
    Reset(input);
}

ScannerBase::~ScannerBase() = default;

int ScannerBase::Wrap() { return 1; }

void ScannerBase::TokenTooLong(const char *text) { VTHROW(xmsg(text)); }

void ScannerBase::Error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = StrVPrintf(format, args);
    va_end(args);
    VTHROW(xmsg(std::move(text)));
}

namespace {
// CR, LF and CR LF each end one line: in CR LF the CR counts and the LF after it does not.
bool EndsLine(int c, int before) { return c == '\r' || (c == '\n' && before != '\r'); }
}  // namespace

// The ring keeps recent characters so that Returned can see what stood before the one it takes
// back; handedCount_ modulo the ring size gives the next slot.
void ScannerBase::Handed(int c) noexcept {
    const size_t ring = handed_.size();
    const int before = handedCount_ > 0 ? handed_[static_cast<size_t>(handedCount_ - 1) % ring] : -1;
    if (EndsLine(c, before))
        ++line_;
    handed_[static_cast<size_t>(handedCount_) % ring] = static_cast<unsigned char>(c);
    ++handedCount_;
}

// Mirrors Handed, newest character first: giving back the LF of a CR LF finds the CR before it and
// leaves line_ alone; giving back the CR then lowers it.
void ScannerBase::Returned(int c) noexcept {
    const size_t ring = handed_.size();
    if (handedCount_ > 0)
        --handedCount_;
    const int before = handedCount_ > 0 ? handed_[static_cast<size_t>(handedCount_ - 1) % ring] : -1;
    if (EndsLine(c, before))
        --line_;
}

// Binary search: words must be sorted in the order of CompareIgnoreCase. The result points into
// the caller's table, or is null without a match.
const ScannerBase::Word *ScannerBase::FindWord(std::span<const Word> words, std::string_view text) noexcept {
    size_t lo = 0, hi = words.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int order = CompareIgnoreCase(text, words[mid].spelling);
        if (order == 0)
            return &words[mid];
        if (order < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

bool ScannerBase::IsWhiteSpace(int c) noexcept { return c > 0 && std::strchr(kWhiteSpace, c) != nullptr; }

std::string_view ScannerBase::ScanName() {
    int c;
    while ((c = NextTokenChar()) != kEndOfInput && ascii::IsIdentChar(c)) {
    }
    // At the end of input NextTokenChar added nothing, so backing up would drop a real character
    // of the name.
    if (c != kEndOfInput)
        BackUp(1);
    CheckTokenLength();
    return std::string_view(GetText(), static_cast<size_t>(TokenLength()));
}

double ScannerBase::ScanNumber(const char *where) {
    int prev = 0, c;
    for (;;) {
        c = NextTokenChar();
        if (c == kEndOfInput)
            break;
        // A sign belongs to the number only right after e or E: 1e+5 is one token, while 1+5 stops
        // before the plus.
        const bool sign = (c == '+' || c == '-') && (prev == 'e' || prev == 'E');
        if (!ascii::IsIdentChar(c) && c != '.' && !sign) {
            BackUp(1);
            break;
        }
        prev = c;
    }
    CheckTokenLength();
    return TokenNumber(where);
}

bool ScannerBase::DigitFollows() {
    const int n = NextTokenChar();
    if (n != kEndOfInput)
        BackUp(1);
    return ascii::IsDigit(n);
}

// Reads a second character only if some pair starts with c. A match keeps it in the token,
// otherwise it goes back; a pair with code 0 would look like no match.
int ScannerBase::ScanOperatorPair(int c, std::span<const OperatorPair> pairs) {
    bool opener = false;
    for (const OperatorPair &p : pairs)
        opener = opener || p.first == c;
    if (!opener)
        return 0;
    const int n = NextTokenChar();
    for (const OperatorPair &p : pairs)
        if (p.first == c && p.second == n)
            return p.code;
    if (n != kEndOfInput)
        BackUp(1);
    return 0;
}

void ScannerBase::RefuseStrayByte(int c, const char *where) {
    if (c < 0x20 || c >= 0x7F)
        Error("Unexpected byte 0x%02X %s.", static_cast<unsigned>(c), where);
}

double ScannerBase::TokenNumber(const char *where) {
    const std::string_view text(GetText(), static_cast<size_t>(tokenLength_));
    const int length = static_cast<int>(text.size());
    double value = 0;
    const DecimalStatus status = ReadDecimal(text, value);
    if (status == DecimalStatus::OutOfRange)
        Error("Number out of range%s: %.*s is larger than the largest number, about 1.8e308.", where, length,
              text.data());
    if (status != DecimalStatus::Ok)
        Error("Malformed number%s: %.*s", where, length, text.data());
    return value;
}

// The stream is only borrowed and may be null, which reads as empty input.
void ScannerBase::Reset(std::istream *input) {
    input_ = input;
    filled_ = 0;
    startCondition_ = 0;
    previousChar_ = '\n';
    line_ = 1;
    tokenLength_ = 0;
    consumed_ = 0;
    handedCount_ = 0;
    held_ = 0;
    Buf()[0] = 0;
}

int ScannerBase::ReadFromStream() {
    if (!input_)
        return kEndOfInput;
    int c = input_->get();
    if (c == std::char_traits<char>::eof())
        return kEndOfInput;
    ++consumed_;
    return static_cast<unsigned char>(c);
}

// Before tokenLength_ moves across pending characters, RestoreHeldChar must run, or the character
// under the terminator is lost.
void ScannerBase::TerminateToken() noexcept {
    held_ = Buf()[tokenLength_];
    Buf()[tokenLength_] = 0;
}

void ScannerBase::RestoreHeldChar() noexcept { Buf()[tokenLength_] = held_; }

int ScannerBase::GetChar() {
    int c;
    if (Pending() > 0) {
        c = held_;
        unsigned char *b = Buf();
        // Closes the gap behind the token: with token ab and pending cd, c is returned, d moves to
        // index 2 and becomes the held character.
        std::memmove(b + tokenLength_, b + tokenLength_ + 1, static_cast<size_t>(Pending() - 1));
        --filled_;
        TerminateToken();
    } else {
        c = ReadFromStream();
    }
    previousChar_ = c;
    Handed(c);
    return c;
}

int ScannerBase::UngetChar(int c) {
    if (c == kEndOfInput)
        return c;
    if (filled_ >= bufferSize_)
        TokenTooLong("Token too long: the scanner cannot push back another character.");
    unsigned char *b = Buf();
    if (Pending() > 0) {
        b[tokenLength_] = held_;
        std::memmove(b + tokenLength_ + 1, b + tokenLength_, static_cast<size_t>(Pending()));
    }
    b[tokenLength_] = 0;
    ++filled_;
    held_ = static_cast<unsigned char>(c);
    Returned(c);
    return c;
}

// Expects the opening quote to be consumed already. Going through GetChar leaves the token alone
// and frees the text from the buffer's length limit. An escape not listed yields the character
// itself, so \" gives a quote.
std::string ScannerBase::ReadQuoted(int q) {
    std::string out;
    bool escape = false;
    for (;;) {
        int c = GetChar();
        if (c <= 0) {
            UngetChar(c);
            Error("Unterminated quoted text: the input ends (or holds a zero byte) before the closing quote.");
        }
        if (escape) {
            escape = false;
            switch (c) {
            case 'a': c = 7; break;
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case 'n': c = 10; break;
            case 'r': c = 13; break;
            case 't': c = 9; break;
            case 'v': c = 11; break;
            default: break;
            }
            out.push_back(static_cast<char>(c));
        } else if (c == q) {
            return out;
        } else if (c == '\\') {
            escape = true;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

void ScannerBase::SkipChars(const char *set) {
    for (;;) {
        int c = GetChar();
        if (c == kEndOfInput)
            return;
        // A zero byte is never part of a set (strchr would find the set's
        // terminator); it goes back so the scanner can report it.
        if (c == 0 || !std::strchr(set, c)) {
            UngetChar(c);
            return;
        }
    }
}

void ScannerBase::StartToken() {
    // Must precede the move, or the terminator would be copied in place of the first pending
    // character.
    RestoreHeldChar();
    int pending = Pending();
    unsigned char *b = Buf();
    if (tokenLength_ > 0 && pending > 0)
        std::memmove(b, b + tokenLength_, static_cast<size_t>(pending));
    filled_ = pending;
    tokenLength_ = 0;
    TerminateToken();
}

int ScannerBase::NextTokenChar() {
    int c;
    if (Pending() > 0) {
        c = held_;
        RestoreHeldChar();
        ++tokenLength_;
        TerminateToken();
    } else {
        c = ReadFromStream();
        if (c == kEndOfInput)
            return c;
        // One character over the limit is let in, as it may be the one that ends the token. With
        // bufferSize_ 4 a fifth fits, its terminator taking index 5, the last of six slots; a
        // sixth throws. CheckTokenLength later refuses a token still five long.
        if (filled_ > bufferSize_)
            TokenTooLong(TooLongText(bufferSize_).c_str());
        Buf()[tokenLength_] = static_cast<unsigned char>(c);
        ++tokenLength_;
        ++filled_;
        TerminateToken();
    }
    previousChar_ = c;
    Handed(c);
    return c;
}

void ScannerBase::CheckTokenLength() {
    if (tokenLength_ > bufferSize_)
        TokenTooLong(TooLongText(bufferSize_).c_str());
}

// filled_ stays unchanged, so characters dropped from the token become pending. A count beyond the
// token's length stops at its start.
void ScannerBase::BackUp(int count) {
    RestoreHeldChar();
    for (int i = 0; i < count && tokenLength_ > 0; ++i) {
        --tokenLength_;
        Returned(Buf()[tokenLength_]);
    }
    TerminateToken();
}
