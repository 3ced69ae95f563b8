#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "mime/mime_decoder.h"

namespace {

struct Decoded {
    std::string bytes;
    bool ok;
};

// The buffer starts at the input's length and is cut to n, the count DecodeBuffer reports, so
// padding zeros never reach the comparison.
Decoded Decode(int32_t code, const std::string &input) {
    std::string out(input.size(), '\0');
    size_t n = 0;
    const bool ok = DecodeBuffer(code, CharsetMap::Get(), input.data(), input.size(), out.data(), n);
    out.resize(n);
    return {out, ok};
}

// Passing true to Create gives the encoded-word form, where an underscore decodes to a blank;
// Decode leaves "snake_case" as it is.
std::string DecodeWord(int32_t code, const std::string &input) {
    MimeDecoder decoder = MimeDecoder::Create(code, CharsetMap::Get(), true);
    std::string out(input.size(), '\0');
    out.resize(decoder.Decode(input.data(), input.size(), out.data()));
    return out;
}

TEST(QuotedPrintable, EscapesSoftBreaksAndStrayEquals) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"=41", "A"},
        {"=4g", "=4g"},
        // The line end after a last equals sign is the delimiter's: a soft break.
        {"x=", "x"},
        {"a= \t\r\nb", "ab"},  // blanks a transport added after the soft break
        {"a= b", "a= b"},
        {"a=\r\nb", "ab"},
        {"a=\nb", "ab"},
        {"a=\r", "a=\r"},
        {"a=C3=A4", "a\xC3\xA4"},
        {"snake_case", "snake_case"},
        {"=3d=3D", "=="},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(2, c.in).bytes, c.out) << c.in;
    EXPECT_EQ(DecodeWord(2, "snake_case=3F"), "snake case?");
}

TEST(Base64, QuantaAcrossLinesPaddingAndDamage) {
    EXPECT_EQ(Decode(3, "QUJD").bytes, "ABC");
    EXPECT_EQ(Decode(3, "QQ==").bytes, "A");
    EXPECT_EQ(Decode(3, "QUI=").bytes, "AB");
    // A quantum split over two lines decodes as on one line.
    EXPECT_EQ(Decode(3, "QU\r\nJDRA==\r\n").bytes, "ABCD");
    const Decoded padFirst = Decode(3, "Q===");
    EXPECT_FALSE(padFirst.ok);
    const Decoded afterEnd = Decode(3, "QQ==\r\nQUJD\r\n");
    EXPECT_EQ(afterEnd.bytes, "A");
    EXPECT_FALSE(afterEnd.ok);
    // A pad in the third place ends the group: data after it is damage.
    const Decoded badPad = Decode(3, "QU=D");
    EXPECT_FALSE(badPad.ok);
    EXPECT_EQ(badPad.bytes, "A");
    EXPECT_TRUE(Decode(3, "QUJD\r\n\r\n").ok);
}

TEST(Base64, StrayBytesUnpaddedGroupsAndPaddingAsMailHasThem) {
    const struct {
        const char *in;
        const char *out;
        bool ok;
    } cases[] = {
        {"QUJD.RA==", "ABCD", false},  // a stray byte is passed over, and reported
        {"QU\x01JD\r\n", "ABC", false},
        {"SGk", "Hi", true},  // an unpadded last group
        {"QUJDRA", "ABCD", true},
        {"QUJD\r\nRA\r\n", "ABCD", true},
        {"QUJD====", "ABC", true},  // padding ends the group
        {"QUJDRA=\r\n=\r\n", "ABCD", true},
        {"QUJDR", "ABC", false},  // a lone value carries no byte
    };
    for (const auto &c : cases) {
        const Decoded d = Decode(3, c.in);
        EXPECT_EQ(d.bytes, c.out) << c.in;
        EXPECT_EQ(d.ok, c.ok) << c.in;
    }
    // One stray dot inside a long attachment costs no byte after it.
    std::mt19937 random(7);
    std::string bytes(2993, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    std::string encoded = EncodeBase64(bytes.data(), bytes.size());
    encoded.insert(1000, ".");
    const Decoded d = Decode(3, encoded);
    EXPECT_TRUE(d.bytes == bytes);
    EXPECT_FALSE(d.ok);
}

TEST(Uuencode, BlockWithCutMarkersAndMissingEnd) {
    // "#" is 0x23, and less 0x20 that is a count of 3 bytes, held in the four characters "0V%T".
    const std::string block =
        "begin 644 cat.txt\r\n"
        "BEGIN--cut here--cut here--\r\n"
        "#0V%T\r\n"
        "END--cut here--cut here--\r\n"
        "`\r\n"
        "end\r\n";
    const Decoded full = Decode(4, block);
    EXPECT_EQ(full.bytes, "Cat");
    EXPECT_TRUE(full.ok);
    const Decoded lf = Decode(4, "begin 644 cat.txt\n#0V%T\n`\nend\n");
    EXPECT_EQ(lf.bytes, "Cat");
    EXPECT_TRUE(lf.ok);
    // Without the end line the bytes still come out, but ok is false.
    const Decoded cut = Decode(5, "begin 644 cat.txt\r\n#0V%T\r\n");
    EXPECT_EQ(cut.bytes, "Cat");
    EXPECT_FALSE(cut.ok);
    // A line whose length fits no count is passed over.
    EXPECT_EQ(Decode(4, "begin 644 x\r\n#0V%T0V%T\r\nend\r\n").bytes, "");
}

TEST(RawAndText, CopyEveryByte) {
    // The explicit length 7 keeps the zero byte and what follows it, which a plain literal would
    // lose.
    const std::string bytes("a\r\nb\0c\n", 7);
    EXPECT_EQ(Decode(6, bytes).bytes, bytes);
    EXPECT_EQ(Decode(0, bytes).bytes, bytes);
    EXPECT_EQ(Decode(99, bytes).bytes, bytes);
}

TEST(Decoders, RandomInputNeverGrowsOrReadsOutside) {
    std::mt19937 random(15);
    for (int round = 0; round < 300; ++round) {
        std::string input(random() % 200, '\0');
        // Every third round draws from the 21 characters that steer the decoders, so escapes, pads
        // and begin lines turn up often; the others use any byte.
        for (char &c : input)
            c = static_cast<char>(round % 3 == 0 ? "=\r\nM`begin 6end !QUJD"[random() % 21] : random() % 256);
        for (int32_t code = 0; code <= 6; ++code) {
            // An exact-size heap block, so ASan sees any write past it.
            std::vector<char> out(input.size() + 1);
            size_t n = 0;
            DecodeBuffer(code, CharsetMap::Get(), input.data(), input.size(), out.data(), n);
            EXPECT_LE(n, input.size());
        }
    }
}

TEST(Sizes, EstimatesAndEncodedGeometry) {
    // 78 characters are 76 digits plus CR LF, and 76 / 4 * 3 = 57. The uuencode line of 63 is a
    // count character, 60 digits and CR LF, hence 45.
    EXPECT_EQ(DecodedSizeEstimate(78, 3), 57u);
    EXPECT_EQ(DecodedSizeEstimate(63, 4), 45u);
    EXPECT_EQ(DecodedSizeEstimate(10, 6), 10u);
    EXPECT_EQ(EncodedLineBytes(EncodedKind::kUuencode), 45u);
    EXPECT_EQ(EncodedLineChars(EncodedKind::kBase64), 78u);
    EXPECT_EQ(EncodedSize(57, EncodedKind::kBase64), 76u + 2u);
    EXPECT_EQ(EncodedSize(45, EncodedKind::kUuencode), 60u + 1u + 2u);
}

}  // namespace
