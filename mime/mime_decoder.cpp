#include "mime/mime_decoder.h"

#include <algorithm>
#include <cstring>

#include "core/hex_digit.h"

CharsetMap::CharsetMap() {
    for (int i = 0; i < 256; ++i) {
        input_[i] = static_cast<unsigned char>(i);
        output_[i] = static_cast<unsigned char>(i);
        ascii_[i] = i < 128 ? 1 : 0;
    }
}

// A local static is built once, even when several threads call first, and lives until the program
// exits. Decoders keep a reference to the map, so it has to outlive them.
const CharsetMap &CharsetMap::Get() {
    static const CharsetMap map;
    return map;
}

MimeDecoderX::~MimeDecoderX() = default;

size_t TextMimeDecoderX::Decode(const char *input, size_t length, char *out) {
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(map_.Translate(static_cast<unsigned char>(input[i])));
    return length;
}

size_t RawMimeDecoderX::Decode(const char *input, size_t length, char *out) {
    if (length > 0)
        std::memcpy(out, input, length);
    return length;
}

size_t QPMimeDecoderX::Decode(const char *input, size_t length, char *out) {
    const auto *in = reinterpret_cast<const unsigned char *>(input);
    size_t n = 0;
    size_t i = 0;
    auto put = [&](unsigned char c) { out[n++] = static_cast<char>(map_.Translate(c)); };
    while (i < length) {
        const unsigned char c = in[i];
        if (c != '=') {
            put(headerMode_ && c == '_' ? ' ' : c);
            ++i;
            continue;
        }
        const size_t rest = length - i - 1;  // bytes after the equals sign
        if (rest > 0 && (in[i + 1] == ' ' || in[i + 1] == '\t')) {
            // Blanks a transport added after a soft break's equals sign.
            size_t j = i + 1;
            while (j < length && (in[j] == ' ' || in[j] == '\t'))
                ++j;
            if (j == length || in[j] == '\n' || (in[j] == '\r' && (j + 1 == length || in[j + 1] == '\n'))) {
                i = j == length ? j : in[j] == '\n' ? j + 1 : std::min(length, j + 2);
                continue;
            }
        }
        if (rest == 0) {
            i += 1;  // a soft line break before the delimiter's line end
        } else if (in[i + 1] == '\n') {
            i += 2;  // soft line break of a message with bare line feeds
        } else if (rest == 1) {
            put('=');
            put(in[i + 1]);
            i += 2;
        } else if (in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 3;  // soft line break
        } else {
            const int hi = HexDigitValue(in[i + 1]);
            const int lo = HexDigitValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                put(static_cast<unsigned char>(hi * 16 + lo));
            } else {
                put('=');
                put(in[i + 1]);
                put(in[i + 2]);
            }
            i += 3;
        }
    }
    return n;
}

namespace {

// Classes of base64 input bytes beside the 64 values.
constexpr unsigned char kB64Skip = 64;
constexpr unsigned char kB64Pad = 65;
constexpr unsigned char kB64Invalid = 66;

// Every byte starts as invalid and the known ones are then overwritten, so a lookup needs no range
// check.
struct Base64Table {
    unsigned char cls[256];
    constexpr Base64Table() : cls() {
        for (int i = 0; i < 256; ++i)
            cls[i] = kB64Invalid;
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            cls[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        cls[static_cast<unsigned char>('\r')] = kB64Skip;
        cls[static_cast<unsigned char>('\n')] = kB64Skip;
        cls[static_cast<unsigned char>('\t')] = kB64Skip;
        cls[static_cast<unsigned char>(' ')] = kB64Skip;
        cls[static_cast<unsigned char>('=')] = kB64Pad;
    }
};
constexpr Base64Table kBase64Table;

// The first count bytes (1 to 3) of the group of values a, b, c, d.
size_t WriteBase64Group(const CharsetMap &map, char *out, int32_t a, int32_t b, int32_t c, int32_t d, int count) {
    out[0] = static_cast<char>(map.Translate(static_cast<unsigned char>((a << 2) | (b >> 4))));
    if (count > 1)
        out[1] = static_cast<char>(map.Translate(static_cast<unsigned char>(((b & 15) << 4) | (c >> 2))));
    if (count > 2)
        out[2] = static_cast<char>(map.Translate(static_cast<unsigned char>(((c & 3) << 6) | d)));
    return static_cast<size_t>(count);
}

}  // namespace

size_t Base64MimeDecoderX::Decode(const char *input, size_t length, char *out) {
    const auto *in = reinterpret_cast<const unsigned char *>(input);
    const unsigned char *cls = kBase64Table.cls;
    size_t n = 0;
    size_t i = 0;
    auto emit = [&](int32_t a, int32_t b, int32_t c, int32_t d, int count) {
        n += WriteBase64Group(map_, out + n, a, b, c, d, count);
    };
    while (i < length) {
        // Whole quanta of four values in a row: the usual case.
        if (position_ == 0 && !finished_) {
            while (i + 4 <= length) {
                const unsigned char a = cls[in[i]], b = cls[in[i + 1]], c = cls[in[i + 2]], d = cls[in[i + 3]];
                if ((a | b | c | d) >= 64)
                    break;
                emit(a, b, c, d, 3);
                i += 4;
            }
            if (i >= length)
                break;
        }
        const unsigned char k = cls[in[i++]];
        if (k == kB64Skip)
            continue;
        if (k == kB64Invalid) {
            error_ = true;  // passed over, but the data was damaged
            continue;
        }
        if (k == kB64Pad) {
            // Padding ends the last group: the values held give their bytes.
            if (position_ == 1)
                error_ = true;  // a lone value carries no whole byte
            else if (position_ > 1)
                emit(values_[0], values_[1], values_[2], 0, position_ - 1);
            position_ = 0;
            finished_ = true;
            continue;
        }
        if (finished_) {
            error_ = true;  // data after the padding
            continue;
        }
        if (position_ < 3) {
            values_[position_++] = k;
            continue;
        }
        emit(values_[0], values_[1], values_[2], k, 3);
        position_ = 0;
    }
    return n;
}

size_t Base64MimeDecoderX::Finish(char *out) {
    // An unpadded last group.
    size_t n = 0;
    if (position_ == 1)
        error_ = true;
    else if (position_ > 1)
        n = WriteBase64Group(map_, out, values_[0], values_[1], values_[2], 0, position_ - 1);
    position_ = 0;
    return n;
}

// One count character plus four characters for every started group of three bytes: 45 bytes give 1
// + 60 = 61.
size_t UuLineLength(int n) { return 1 + static_cast<size_t>((n + 2) / 3) * 4; }

// The last group keeps only the characters that carry data: 1 byte gives 3 characters and 2 bytes
// give 4, where the padded form has 5 for both.
size_t UuShortLineLength(int n) { return 1 + static_cast<size_t>((n * 4 + 2) / 3); }

// "M" is 77 and gives 45. The blank and the backquote both give 0, as 96 - 32 = 64 masks to 0. The
// value 100 is above all masked counts, so the decoder's limit of 45 refuses it.
int UuLineCount(unsigned char first) {
    if (first < ' ' || first > 'a')
        return 100;
    return (first - 32) & 63;
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

namespace {

constexpr std::string_view kUuCutMarkers[] = {"cut here", "CUT HERE"};
constexpr std::string_view kUuSectionWord = "section ";
constexpr std::string_view kUuChecksumText = "sum -r/size ";
constexpr std::string_view kUuTableAnnounce = "uuencode character table follows:";
constexpr std::string_view kUuCharTable =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// The length limits written as numbers in IsCommentLine are each one more than these sizes.
// Changing a word stops the build here until the limits are adjusted with it.
static_assert(kUuCutBeginWord.size() == 5 && kUuCutEndWord.size() == 3 && kUuSectionWord.size() == 8);
static_assert(kUuChecksumText.size() == 12 && kUuTableAnnounce.size() == 33 && kUuCharTable.size() == 64);

bool HasCutMarker(std::string_view line) {
    for (std::string_view marker : kUuCutMarkers)
        if (line.find(marker) != std::string_view::npos)
            return true;
    return false;
}

// The file mode of a begin line and the position of the name after it:
// "begin", blanks, octal digits, blanks. False when no digit follows.
bool ScanUuBeginLine(std::string_view line, size_t &namePosition) {
    if (line.substr(0, kUuBeginWord.size()) != kUuBeginWord)
        return false;
    size_t i = kUuBeginWord.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '7')
        ++i;
    if (i == digits)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
        ++i;
    // Line ends are skipped like blanks, so a line without a name puts the position at its end.
    // "begin 644 a.txt" gives 10; "begin 644" with CR LF gives 11, the line's length, which Decode
    // refuses.
    namePosition = i;
    return true;
}

}  // namespace

bool UuBeginLineName(std::string_view line, size_t &namePosition) { return ScanUuBeginLine(line, namePosition); }

// Needs a line that is not empty, because the last test reads line[0]; Decode ensures this by
// returning early on short pieces.
bool UUMimeDecoderX::IsCommentLine(std::string_view line) const {
    const std::string_view text = WithoutLineEnd(line);
    if (line.size() > 6 && line.starts_with(kUuCutBeginWord) && HasCutMarker(line))
        return true;
    if (line.size() > 4 && line.starts_with(kUuCutEndWord) && HasCutMarker(line))
        return true;
    if (line.size() > 9 && line.starts_with(kUuSectionWord))
        return true;
    if (text.size() >= 10 && text.front() == '[' && text.back() == ']')
        return true;
    if (line.size() > 13 && line.starts_with(kUuChecksumText))
        return true;
    if (line.size() > 34 && line.starts_with(kUuTableAnnounce))
        return true;
    if (line.size() > 65 && line.starts_with(kUuCharTable))
        return true;
    return line[0] == ' ' || line[0] == '\t';
}

// Takes exactly one line per piece and moves phase_ from 0 to 1 at the begin line and to 2 at the
// end line. Text outside those two lines gives no output and no error.
size_t UUMimeDecoderX::Decode(const char *input, size_t length, char *out) {
    if (length <= 2)
        return 0;
    const std::string_view line(input, length);
    if (phase_ == 0) {
        size_t name = 0;
        if (length > 9 && ScanUuBeginLine(line, name) && name > 0 && name < length)
            phase_ = 1;
        return 0;
    }
    if (phase_ == 2)
        return 0;
    const std::string_view text = WithoutLineEnd(line);
    // Tested before the data rules. No data line can be mistaken for it, as "e" lies above "a",
    // the highest count character.
    if (text.starts_with(kUuEndWord) && (length > 4 || text.size() == kUuEndWord.size())) {
        phase_ = 2;
        return 0;
    }
    // Must come before the length test: a line starting with "B" or "E" has a count of 34 or 37
    // and would be decoded as data if its length happened to fit.
    if (IsCommentLine(line))
        return 0;
    const int count = UuLineCount(static_cast<unsigned char>(text.empty() ? 0 : text[0]));
    bool accepted = false;
    if (count <= 45) {
        const size_t full = UuLineLength(count);
        // A line may have its padded length, one character more, or the unpadded short length.
        // Anything else is dropped without setting the error flag.
        accepted = text.size() == full || text.size() == full + 1 ||
                   (count > 0 && count < 45 && text.size() == UuShortLineLength(count));
        // Also takes a short line filled up with blanks to the width of a 45-byte line. With a
        // count of 3 the data ends at position 4, so positions 5 to 60 must all be blank.
        if (!accepted && count < 45 && text.size() == 61) {
            accepted = true;
            for (size_t p = full; p <= 60; ++p)
                if (text[p] != ' ')
                    accepted = false;
        }
    }
    if (!accepted)
        return 0;
    // Characters past the line count as 0, so no read leaves the piece.
    auto value = [&](size_t p) -> unsigned {
        if (p >= text.size())
            return 0;
        const auto c = static_cast<unsigned char>(text[p]);
        if (c < ' ' || c > 'a') {
            error_ = true;
            return 0;
        }
        return (c - 32u) & 63u;
    };
    size_t n = 0;
    size_t p = 1;
    int remaining = count;
    // The mask drops the high bits that the shifts leave behind. "#0V%T" has a count of 3 and the
    // values 16, 54, 5, 52, which give 67, 97 and 116, or "Cat".
    auto put = [&](unsigned v) { out[n++] = static_cast<char>(map_.Translate(static_cast<unsigned char>(v & 0xFF))); };
    while (remaining > 2) {
        const unsigned a = value(p), b = value(p + 1), c = value(p + 2), d = value(p + 3);
        put((a << 2) | (b >> 4));
        put((b << 4) | (c >> 2));
        put((c << 6) | d);
        p += 4;
        remaining -= 3;
    }
    // One or two bytes are left. The fourth character of the group holds no data for them, so it
    // is not read.
    if (remaining > 0) {
        const unsigned a = value(p), b = value(p + 1), c = value(p + 2);
        put((a << 2) | (b >> 4));
        if (remaining > 1)
            put((b << 4) | (c >> 2));
    }
    return n;
}

size_t UUMimeDecoderX::Finish(char *) {
    if (phase_ != 2)
        error_ = true;
    return 0;
}

// TransferCode has a fixed underlying type, so casting an unknown code is well defined and it
// lands in the default case together with 7-bit and 8-bit.
MimeDecoder MimeDecoder::Create(int32_t code, const CharsetMap &map, bool headerMode) {
    switch (static_cast<TransferCode>(code)) {
    case TransferCode::kQuotedPrintable:
        return MimeDecoder(std::make_unique<QPMimeDecoderX>(map, headerMode));
    case TransferCode::kBase64:
        return MimeDecoder(std::make_unique<Base64MimeDecoderX>(map));
    case TransferCode::kUuencode:
    case TransferCode::kUuencodeAlt:
        return MimeDecoder(std::make_unique<UUMimeDecoderX>(map));
    case TransferCode::kRaw:
        return MimeDecoder(std::make_unique<RawMimeDecoderX>(map));
    default:
        return MimeDecoder(std::make_unique<TextMimeDecoderX>(map));
    }
}

bool DecodeBuffer(int32_t code, const CharsetMap &map, const char *input, size_t length, char *out,
                  size_t &outLength) {
    if (code == static_cast<int32_t>(TransferCode::kRaw)) {
        if (length > 0)
            std::memcpy(out, input, length);
        outLength = length;
        return true;
    }
    MimeDecoder decoder = MimeDecoder::Create(code, map, false);
    size_t written = 0;
    size_t at = 0;
    while (at < length) {
        const void *lf = std::memchr(input + at, '\n', length - at);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - input) + 1 : length;
        written += decoder.Decode(input + at, end - at, out + written);
        at = end;
    }
    written += decoder.Finish(out + written);
    outLength = written;
    return !decoder.Error();
}

// Scales by full lines with their CR LF: 63 uuencoded characters carry 45 bytes, and 78 base64
// characters carry 57. The product is formed in 64 bits because it can exceed 32.
uint32_t DecodedSizeEstimate(uint32_t length, int32_t code) {
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 6:
        return length;
    case 4:
    case 5:
        return static_cast<uint32_t>(uint64_t{length} * 45 / 63);
    default:
        return static_cast<uint32_t>(uint64_t{length} * 57 / 78);
    }
}

uint32_t EncodedLineBytes(EncodedKind kind) { return kind == EncodedKind::kUuencode ? 45 : 57; }

uint32_t EncodedLineChars(EncodedKind kind) { return kind == EncodedKind::kUuencode ? 63 : 78; }

// Adds the count characters of uuencode and a CR LF for each full line: 57 bytes give 76 + 2 = 78
// in base64, and 45 bytes give 60 + 1 + 2 = 63 in uuencode.
uint64_t EncodedSize(uint64_t length, EncodedKind kind) {
    uint64_t size = length * 4 / 3;
    if (kind == EncodedKind::kUuencode)
        size += length / 45;
    return size + 2 * (length / EncodedLineBytes(kind));
}
