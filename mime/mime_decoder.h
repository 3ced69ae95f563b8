// Transfer decoders of mail message content: quoted-printable, base64,
// uuencode, raw copies and plain text, with the size rules of encoded text.
//
// A decoder is fed a byte range in pieces, each ending just after a line
// feed (the last one may have none), and writes the decoded bytes behind
// each other. No decoder writes more bytes than it reads, so an output area
// as long as the input always suffices. Decoding never stops on bad input:
// a bad byte counts as 0 or is copied as it stands, and the error flag is
// the only trace of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The byte translation every decoded byte passes through. The process has
// one, built on first use; it maps every byte to itself.
class CharsetMap {
public:
    static const CharsetMap &Get();

    unsigned char Translate(unsigned char c) const noexcept { return output_[c]; }
    bool IsAscii(unsigned char c) const noexcept { return ascii_[c] != 0; }
    const std::string &Name() const noexcept { return name_; }

private:
    CharsetMap();
    unsigned char input_[256];
    unsigned char output_[256];
    unsigned char ascii_[256];
    std::string name_;
};

// Transfer-encoding codes of sections.
enum class TransferCode : int32_t {
    k7Bit = 0,
    k8Bit = 1,
    kQuotedPrintable = 2,
    kBase64 = 3,
    kUuencode = 4,
    kUuencodeAlt = 5,
    kRaw = 6,
};

class MimeDecoderX {
public:
    explicit MimeDecoderX(const CharsetMap &map) : map_(map) {}
    virtual ~MimeDecoderX();
    // Called after the last piece: writes what the decoder still holds into
    // out (never more bytes than it was fed and did not yet give back).
    virtual size_t Finish(char *out) {
        (void)out;
        return 0;
    }
    // Decodes one piece into out (room for at least length bytes); the
    // number of bytes written.
    virtual size_t Decode(const char *input, size_t length, char *out) = 0;

    bool Error() const noexcept { return error_; }

protected:
    const CharsetMap &map_;
    bool error_ = false;
};

class TextMimeDecoderX : public MimeDecoderX {
public:
    using MimeDecoderX::MimeDecoderX;
    size_t Decode(const char *input, size_t length, char *out) override;
};

class RawMimeDecoderX : public MimeDecoderX {
public:
    using MimeDecoderX::MimeDecoderX;
    size_t Decode(const char *input, size_t length, char *out) override;
};

// Quoted-printable; in header mode (encoded words) an underscore is a blank.
// A soft line break is an equals sign before CR LF or before a bare LF;  an
// equals sign that ends a piece is one too: pieces end at line feeds, so it
// ends the input, and the line end after it belongs to the delimiter that
// follows the part.
class QPMimeDecoderX : public MimeDecoderX {
public:
    QPMimeDecoderX(const CharsetMap &map, bool headerMode) : MimeDecoderX(map), headerMode_(headerMode) {}
    size_t Decode(const char *input, size_t length, char *out) override;

private:
    bool headerMode_;
};

// Base64; a quantum may be split across pieces. Bytes outside the alphabet
// are passed over (RFC 2045 6.8): line ends and blanks silently, any other
// byte sets the error flag. Padding ends the last group; an unpadded last
// group of two or three values gives its one or two bytes at Finish. Data
// after the padding, or a lone value in the last group, sets the error flag.
class Base64MimeDecoderX : public MimeDecoderX {
public:
    using MimeDecoderX::MimeDecoderX;
    size_t Decode(const char *input, size_t length, char *out) override;
    size_t Finish(char *out) override;

private:
    bool finished_ = false;
    int32_t position_ = 0;
    int32_t values_[3] = {0, 0, 0};
};

// Uuencode, one line per piece: the begin line, data lines, the end line;
// the cut-marker and comment lines of split postings are passed over.
class UUMimeDecoderX : public MimeDecoderX {
public:
    using MimeDecoderX::MimeDecoderX;
    size_t Decode(const char *input, size_t length, char *out) override;
    size_t Finish(char *out) override;

private:
    bool IsCommentLine(std::string_view line) const;
    int32_t phase_ = 0;  // 0 before the begin line, 1 in the data, 2 after the end line
};

// Owns the decoder for one transfer-encoding code.
class MimeDecoder {
public:
    // Codes 2, 3, 4/5 and 6 get their decoders, every other code the text one;
    // header mode reaches only quoted-printable.
    static MimeDecoder Create(int32_t code, const CharsetMap &map, bool headerMode);

    size_t Decode(const char *input, size_t length, char *out) { return decoder_->Decode(input, length, out); }
    size_t Finish(char *out) { return decoder_->Finish(out); }
    bool Error() const noexcept { return decoder_->Error(); }

private:
    explicit MimeDecoder(std::unique_ptr<MimeDecoderX> decoder) : decoder_(std::move(decoder)) {}
    std::unique_ptr<MimeDecoderX> decoder_;
};

// Decodes a whole range into out (room for at least length bytes); sets
// outLength to the bytes written. False when the decoder saw damage; what
// could be decoded is written all the same.
bool DecodeBuffer(int32_t code, const CharsetMap &map, const char *input, size_t length, char *out,
                  size_t &outLength);

// The usual decoded size of length encoded bytes. Not a bound: base64
// without line breaks decodes to more than this.
uint32_t DecodedSizeEstimate(uint32_t length, int32_t code);

// Geometry of encoded output lines; kind 1 is uuencode, every other kind base64.
enum class EncodedKind : int32_t { kBase64 = 0, kUuencode = 1 };
uint32_t EncodedLineBytes(EncodedKind kind);
uint32_t EncodedLineChars(EncodedKind kind);
uint64_t EncodedSize(uint64_t length, EncodedKind kind);

// Uuencoded line lengths, counted without the line end: the usual length of
// a line carrying n bytes (groups of four characters) and the length of a
// line whose last group is not padded.
size_t UuLineLength(int n);
size_t UuShortLineLength(int n);
// The byte count a uuencoded line's first character gives: its code minus
// 32 masked to 6 bits; 100 for a character below the blank or above 'a'.
int UuLineCount(unsigned char first);
// A uuencode begin line ("begin", the octal file mode, the name): true
// with the position of the name when the line has the word and a mode.
bool UuBeginLineName(std::string_view line, size_t &namePosition);
// The line without its trailing CR and LF bytes.
std::string_view WithoutLineEnd(std::string_view line);

// The uuencode begin word, end keyword and the words of split postings.
inline constexpr std::string_view kUuBeginWord = "begin ";
inline constexpr std::string_view kUuEndWord = "end";
inline constexpr std::string_view kUuCutBeginWord = "BEGIN";
inline constexpr std::string_view kUuCutEndWord = "END";
