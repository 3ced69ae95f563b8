/*
 * Checks the base-32, base-64 and URL codecs against fixed vectors, round trips and malformed
 * input. The codecs treat bad input differently, and the expectations depend on it: base-32 reads
 * an unknown character as its first symbol, base-64 answers -1, and URL decoding gives a text for
 * whatever it is handed. Decoded bytes may include zeros, so the base-32 and base-64 comparisons
 * work with explicit lengths.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/alphabet_codec.h"
#include "core/base64.h"
#include "core/url_codec.h"
#include "platform/xmsg.h"

namespace {

// The string is built from the count, not up to a terminator, because decoded bytes can contain
// zeros and often end in one.
std::string Decoded32(const char *text) {
    auto [bytes, n] = DecodeBase32(text);
    return std::string(reinterpret_cast<const char *>(bytes.Get()), n);
}

// memcmp and strcmp promise only the sign of their result, so two results are comparable only once
// reduced to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Base32Test, LengthsAndFillBits) {
    const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 9 bytes are 72 bits; at 5 bits a symbol that takes 14 full symbols and a fifteenth for the
    // last 2 bits.
    EXPECT_EQ(EncodeBase32(nine, 9).size(), 15u);
    EXPECT_EQ(EncodeBase32("\xff", 1), "VS");  // 11111 111(00)
    EXPECT_EQ(EncodeBase32("", 0), "");
    // 16 bits need 4 symbols. The length is passed because the literal's own zero bytes would end
    // a C text.
    EXPECT_EQ(EncodeBase32("\x00\x00", 2), "0000");

    EXPECT_EQ(Decoded32("VS"), std::string("\xff\x00", 2));  // 10 bits round up to 2 bytes
    EXPECT_EQ(Decoded32(""), "");
    std::string back = Decoded32(EncodeBase32(nine, 9).c_str());
    ASSERT_EQ(back.size(), 10u);  // 75 bits: the fill bits make a tenth byte
    EXPECT_EQ(std::memcmp(back.data(), nine, 9), 0);
    EXPECT_EQ(back[9], '\0');
}

// The alphabet is RFC 4648's "extended hex" one; record keys carry no
// padding, so the vectors are compared with their '=' removed. Decoding
// rounds the bits up to whole bytes: what the fill bits add is zero.
TEST(Base32Test, Rfc4648HexVectorsWithoutPadding) {
    const struct {
        const char *bytes, *text;
    } cases[] = {
        {"", ""},           {"f", "CO"},           {"fo", "CPNG"},           {"foo", "CPNMU"},
        {"foob", "CPNMUOG"}, {"fooba", "CPNMUOJ1"}, {"foobar", "CPNMUOJ1E8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const size_t n = std::strlen(c.bytes);
        EXPECT_EQ(EncodeBase32(c.bytes, n), c.text);
        std::string back = Decoded32(c.text);
        ASSERT_GE(back.size(), n);
        EXPECT_EQ(back.substr(0, n), c.bytes);
        // Whatever decoding adds behind the input must be zero: "CO" carries 10 bits, which give
        // 'f' and one zero byte.
        EXPECT_EQ(back.substr(n), std::string(back.size() - n, '\0'));
    }
}

TEST(Base32Test, OutsideCharactersDecodeAsFirstSymbol) {
    EXPECT_EQ(Decoded32("v#"), Decoded32("00"));  // lower case is outside too
    EXPECT_EQ(Decoded32("W"), Decoded32("0"));
    EXPECT_EQ(AlphabetIndex('V', kBase32Alphabet, 32), 31u);
    // The alphabet size serves as the answer for a character that is not found, one above the
    // highest valid index, 31.
    EXPECT_EQ(AlphabetIndex('W', kBase32Alphabet, 32), 32u);
}

// Compares the byte order of two equally long keys with the strcmp order of their encodings, which
// must agree for encoded keys to sort correctly as text. The fixed seed makes a failing pair come
// up again on the next run.
TEST(Base32Test, EncodedTextsSortLikeTheirBytes) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255), small(0, 2);
    for (int i = 0; i < 2000; ++i) {
        unsigned char a[9], b[9];
        for (int k = 0; k < 9; ++k) {
            a[k] = static_cast<unsigned char>(byte(rng));
            // Often equal prefixes, so differences deep in the bytes are tried too.
            b[k] = small(rng) == 0 ? static_cast<unsigned char>(byte(rng)) : a[k];
        }
        std::string ea = EncodeBase32(a, 9), eb = EncodeBase32(b, 9);
        ASSERT_EQ(Sign(std::memcmp(a, b, 9)), Sign(std::strcmp(ea.c_str(), eb.c_str())));
    }
}

TEST(AlphabetCodecTest, OtherSizesAndBrokenAlphabets) {
    EXPECT_EQ(BitsPerSymbol(32), 5u);
    EXPECT_EQ(BitsPerSymbol(2), 1u);
    // 0xa5 is 1010 0101: eight one-bit symbols with the alphabet "01", and two four-bit symbols, a
    // and 5, with sixteen characters.
    EXPECT_EQ(EncodeAlphabet("\xa5", 1, 2, "01"), "10100101");
    EXPECT_EQ(EncodeAlphabet("\xa5", 1, 16, "0123456789abcdef"), "a5");
    auto [bytes, n] = DecodeAlphabet("a5", 16, "0123456789abcdef");
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(bytes[0], 0xa5);
    EXPECT_THROW(EncodeAlphabet("x", 1, 24, "0123456789ABCDEFGHIJKLMN"), xmsg);  // not a power of 2
    // 256 is a power of 2, so what must be refused here is an alphabet with too few symbols for
    // that size.
    EXPECT_THROW(EncodeAlphabet("x", 1, 256, kBase32Alphabet), xmsg);
    EXPECT_THROW(DecodeAlphabet("x", 32, "0123"), xmsg);  // alphabet shorter than its size
}

TEST(Base64Test, Rfc4648Vectors) {
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(EncodeBase64CString(plain), coded);
        unsigned char out[16];
        size_t len = std::strlen(coded);
        ASSERT_EQ(DecodeBase64(out, sizeof out, coded, len), static_cast<ptrdiff_t>(std::strlen(plain)));
        EXPECT_EQ(std::memcmp(out, plain, std::strlen(plain)), 0);
    }
}

TEST(Base64Test, EveryByteRoundTripsAndBlockWritesNoTerminator) {
    // 256 bytes are 85 groups of three and one byte over, so this round trip also covers a padded
    // last group.
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    std::string coded = EncodeBase64(all.data(), all.size());
    EXPECT_EQ(coded.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    std::vector<unsigned char> back(DecodeBase64Capacity(coded.size()));
    ASSERT_EQ(DecodeBase64(back.data(), back.size(), coded.data(), coded.size()), 256);
    // The capacity is worked out from the text length alone and may exceed the decoded size, so
    // spare bytes are dropped before comparing.
    back.resize(256);
    EXPECT_EQ(back, all);

    // Four bytes encode to eight characters; the ninth must still be '#', which shows that no
    // terminator was written.
    char block[9];
    std::memset(block, '#', sizeof block);
    EncodeBase64Block(block, "abcd", 4);
    EXPECT_EQ(std::string(block, 9), "YWJjZA==#");
}

// A result of -1 stands for an invalid byte or a text that ends inside a group. A pad closes the
// group that is open, so "Zg=" is complete, and a lone "=" with no group open decodes to nothing.
TEST(Base64Test, DecodeTable) {
    struct Case {
        const char *text;
        ptrdiff_t result;
        const char *bytes;
    };
    const Case cases[] = {
        {"Zg", -1, ""},                 // ends inside a group
        {"Zg==", 1, "f"},
        {"Zg=", 1, "f"},                // one pad already ends the group
        {"Zm 9\r\nv\t", 3, "foo"},      // skipped bytes change nothing
        {"Zm9*", -1, ""},               // invalid byte
        {"Zg==Zg==", 2, "ff"},          // padded groups one after the other
        {"Zm9", -1, ""},
        {"=", 0, ""},
        {"Z", -1, ""},
        {"Zm9v\x80", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16];
        ptrdiff_t r = DecodeBase64(out, sizeof out, c.text, std::strlen(c.text));
        EXPECT_EQ(r, c.result);
        if (r >= 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out), r), c.bytes);
        }
    }
    unsigned char withZero[4];
    // The length is given as 4 because strlen would stop at the zero and test just "Zg", which
    // fails for a different reason.
    EXPECT_EQ(DecodeBase64(withZero, 4, "Zg\0=", 4), -1);  // a zero byte is outside the alphabet
}

TEST(Base64Test, DecodeStopsAtCapacity) {
    unsigned char out[8];
    std::memset(out, '#', sizeof out);
    // The text decodes to six bytes and the capacity is one short. The first five are written
    // before the failure shows, so a result of -1 does not mean the output is unchanged.
    EXPECT_EQ(DecodeBase64(out, 5, "Zm9vYmFy", 8), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8), "fooba###");
    EXPECT_EQ(DecodeBase64(out, 6, "Zm9vYmFy", 8), 6);
    EXPECT_EQ(DecodeBase64(out, 0, "", 0), 0);
}

TEST(UrlCodecTest, EveryByteRoundTrips) {
    std::string all;
    // Starts at 1 because the text is passed as a C text, which a zero byte would end.
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    std::string coded = UrlEncode(all.c_str());
    EXPECT_EQ(UrlDecodeString(coded), all);
    for (unsigned char c : coded) {
        // Only safe bytes and the escape syntax appear in an encoding.
        EXPECT_TRUE(std::isalnum(c) || std::strchr("-._~+%", c)) << int(c);
    }
}

TEST(UrlCodecTest, EncodeEscapesEverythingButTheSafeSet) {
    // A space becomes '+', so a real plus sign has to be escaped as %2B to survive decoding. Hex
    // digits come out in upper case, and bytes from 0x80 on are escaped one by one.
    const std::pair<const char *, const char *> cases[] = {
        {"a b", "a+b"},     {"\x1b", "%1B"},  {"&=+%", "%26%3D%2B%25"}, {"\n\r\t", "%0A%0D%09"},
        {"AZaz09-._~", "AZaz09-._~"}, {"\xc3\xa4", "%C3%A4"}, {"\x7f/?#", "%7F%2F%3F%23"},
        {"", ""},
    };
    for (auto [plain, coded] : cases)
        EXPECT_EQ(UrlEncode(plain), coded) << plain;
    // A string_view carries its own length, so the zero byte inside it is encoded and not taken as
    // the end.
    EXPECT_EQ(UrlEncode(std::string_view("a\0b", 3)), "a%00b");
}

TEST(UrlCodecTest, DecodeNeverFails) {
    // A '%' with no hex digit behind it stays as it is, and one with a single digit takes that
    // digit's value: "%4g" gives byte 4 and then g. An escape worth zero yields '%', so "%00" puts
    // no zero byte into the result.
    const std::pair<const char *, std::string> cases[] = {
        {"%", "%"},
        {"%4g", "\x04g"},
        {"%00", "%"},
        {"%0", "%"},
        {"%41", "A"},
        {"%4a%4A", "JJ"},
        {"+", " "},
        {"a%2", "a\x02"},
        {"%G1", "%G1"},
        {"%%41", "%A"},
        {"%411", "A1"},  // at most two digits
        {"100%", "100%"},
        {"\xc3\xa4", "\xc3\xa4"},
    };
    for (const auto &[coded, plain] : cases)
        EXPECT_EQ(UrlDecodeCString(coded), plain) << coded;
}

TEST(UrlCodecTest, DecodeReadsNothingBehindTheRange) {
    const char text[] = "%41";
    // The range ends before the '1', so only "%4" may be decoded, although the next digit follows
    // directly in memory.
    EXPECT_EQ(UrlDecode(text, text + 2), "\x04");
    EXPECT_EQ(UrlDecode(text, text + 1), "%");
    EXPECT_EQ(UrlDecode(text, text), "");
}

}  // namespace
