/*
 * Checks the reader and the writer of name=value text joined with '&'. Parse runs the reader over
 * a literal and flattens the result into string pairs, so the table test can compare whole lists,
 * order and repeated names included. Later tests go down to the iterator, the lexer and the hex
 * decoder, and then to the writer. The random test joins both halves: bytes are escaped, framed
 * and parsed back, so a change to what one side escapes has to be matched on the other.
 */
#include "db/field_str_value.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/xmsg.h"

namespace {

using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Parse(const char *text) {
    std::deque<FieldStrValue> out;
    ParseFieldStrValues(text, out);
    Pairs got;
    for (const FieldStrValue &p : out) {
        // Flattening to a string would hide the difference between null and empty, so it is
        // checked first; a name without '=' has to come out empty, not null.
        EXPECT_FALSE(p.IsNull()) << p.Name();
        got.emplace_back(p.Name(), std::string(p.Value()));
    }
    return got;
}

TEST(ParseFieldStrValuesTest, Table) {
    struct Case {
        const char *text;
        Pairs pairs;
    };
    // An escape that is not two hex digits stays as text, and reading goes on at the next
    // character: in "%%41" the first '%' is followed by "%4" and is kept, then %41 becomes 'A'. A
    // run from \x01 to \x02 in front of a name is dropped; one that is not closed takes the rest
    // of the text with it.
    const Case cases[] = {
        {"", {}},
        {"\n\r\t  \n", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"a=&b=2", {{"a", ""}, {"b", "2"}}},
        {"=5", {{"", "5"}}},
        {"a=x=y", {{"a", "x=y"}}},
        {"a&b=c", {{"a&b", "c"}}},
        {" first name =Jo", {{"firstname", "Jo"}}},
        {"\v a\f=1", {{"a", "1"}}},
        {"a= x  y ", {{"a", " x  y "}}},
        {"a=1\n&b=2\n", {{"a", "1\n"}, {"b", "2\n"}}},  // values are never trimmed
        {"a=a+b", {{"a", "a b"}}},
        {"a=%41%62", {{"a", "Ab"}}},
        {"a=%4a&b=%4A", {{"a", "J"}, {"b", "J"}}},
        {"a=%2B&b=%25&c=%26", {{"a", "+"}, {"b", "%"}, {"c", "&"}}},
        {"a=%00", {{"a", "\0"s}}},
        {"a=x%41", {{"a", "xA"}}},
        {"a=x%4", {{"a", "x%4"}}},
        {"a=x%", {{"a", "x%"}}},
        {"a=x%4&b=%41", {{"a", "x%4"}, {"b", "A"}}},  // an escape never reaches into the next pair
        {"a=%G1", {{"a", "%G1"}}},
        {"a=%%41", {{"a", "%A"}}},
        {"a=%1B%0A%0D", {{"a", "\x1b\n\r"}}},
        {"a=\xc3\xa4\xff", {{"a", "\xc3\xa4\xff"}}},
        {"a=1&b", {{"a", "1"}, {"b", ""}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"%41+b=1", {{"%41+b", "1"}}},  // names are never decoded
        {"a=1&\n\x01 note \x02\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"\x01x\x02\x01y\x02" "c=3", {{"c", "3"}}},
        {"a=1&\x01 never closed b=2", {{"a", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Parse(c.text), c.pairs);
    }
}

TEST(ParseFieldStrValuesTest, AppendsAndKeepsEmptyApartFromNull) {
    std::deque<FieldStrValue> out;
    out.emplace_back("old", "x");
    ParseFieldStrValues("a=&b", out);
    ParseFieldStrValues(nullptr, out);
    // One pair was there before, "a=&b" adds two, and the null text adds none.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].Name(), "old");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(out[i].IsNull());
        EXPECT_NE(out[i].Data(), nullptr);
        EXPECT_EQ(out[i].Length(), 0u);
    }
}

TEST(ParseFieldStrValuesTest, DecodedPairsOutliveTheText) {
    // Both values hold an escape, so decoding has to produce new bytes for each of them.
    auto text = std::make_unique<std::string>("name=J%C3%B6rg+M&note=a%00b");
    std::deque<FieldStrValue> out;
    ParseFieldStrValues(text->c_str(), out);
    // The bounds are noted while the text exists; after the reset they serve for comparison and
    // are not read through.
    const char *begin = text->data(), *end = begin + text->size();
    text.reset();
    ASSERT_EQ(out.size(), 2u);
    for (const FieldStrValue &p : out)
        EXPECT_FALSE(p.Data() >= begin && p.Data() < end);  // nothing borrowed from the text
    EXPECT_EQ(out[0].Value(), "J\xc3\xb6rg M");
    EXPECT_EQ(out[1].Value(), "a\0b"s);
    std::deque<FieldStrValue> copy = out;  // owned bytes are duplicated
    EXPECT_NE(copy[0].Data(), out[0].Data());
    EXPECT_EQ(copy[0].Value(), out[0].Value());
}

TEST(FieldStrValueTest, BorrowedPairsShareTheirBytes) {
    const char bytes[] = "abc";
    // The length of 2 ends the value inside the array, so a borrowed value needs no terminator
    // behind it.
    FieldStrValue p("col", bytes, 2);
    FieldStrValue q = p;
    EXPECT_EQ(q.Data(), bytes);
    EXPECT_EQ(q.Value(), "ab");
    FieldStrValue t("col", "text");
    EXPECT_EQ(t.Length(), 4u);
    EXPECT_TRUE(FieldStrValue("col", nullptr).IsNull());
    EXPECT_TRUE(FieldStrValue().IsNull());
    // Clearing one copy drops its own name and pointer; the bytes and the pair it was copied from
    // stay as they were.
    q.Clear();
    EXPECT_TRUE(q.IsNull());
    EXPECT_EQ(q.Name(), "");
    EXPECT_EQ(p.Data(), bytes);
}

TEST(FieldStrValueIterTest, PairsBorrowTheTextAndEndWithNull) {
    const char text[] = "a=1&b=22&c";
    FieldStrValueIter it(text);
    // The declarators are evaluated from left to right, so a, b and c receive the pairs in text
    // order. The values of a and b begin at offsets 2 and 6.
    FieldStrValue a = it.Next(), b = it.Next(), c = it.Next();
    EXPECT_EQ(a.Data(), text + 2);
    EXPECT_EQ(b.Data(), text + 6);
    EXPECT_EQ(b.Length(), 2u);
    EXPECT_EQ(c.Name(), "c");
    EXPECT_FALSE(c.IsNull());
    // Null is the end mark, which is why the valueless c must not be null. Asking again after the
    // end keeps giving null.
    EXPECT_TRUE(it.Next().IsNull());
    EXPECT_TRUE(it.Next().IsNull());
}

TEST(FieldStrValueLexerTest, NeverMovesPastTheTerminator) {
    const char text[] = "ab";
    FieldStrValueLexer lx(text, " ");
    // There is no 'z', so the search stops on the terminator at offset 2, and advancing from there
    // stays put.
    EXPECT_EQ(lx.SkipTo('z'), text + 2);
    EXPECT_EQ(lx.Advance(), text + 2);
    FieldStrValueLexer runs("\x01open", kFieldStrFiller);
    EXPECT_EQ(*runs.SkipFillerAndRuns(), '\0');
}

TEST(DecodeHexPairTest, DigitsOfEitherCase) {
    unsigned char b = 0;
    EXPECT_TRUE(DecodeHexPair('f', 'F', b));
    EXPECT_EQ(b, 0xFF);
    EXPECT_TRUE(DecodeHexPair('0', '9', b));
    EXPECT_EQ(b, 0x09);
    EXPECT_FALSE(DecodeHexPair('g', '0', b));
    // This pair arises when a text ends right after "%0": the terminator must not pass for a
    // digit.
    EXPECT_FALSE(DecodeHexPair('0', '\0', b));
}

TEST(FieldStrWriterTest, EscapesWhatTheReaderOrTheDumpFramingWouldTake) {
    // A space is written as '+', so a real '+' must become %2B. The '=' may stay, because the
    // reader splits at the first one and leaves later ones in the value.
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a+b"},         {"&%+=", "%26%25%2B="},  {"\x1b\n\r\t", "%1B%0A%0D%09"},
        {"\0\x7f"s, "%00%7F"},  {"\x01\x02", "%01%02"},  {"\xc3\xa4~", "\xc3\xa4~"},
        {"", ""},
    };
    for (const auto &[value, escaped] : cases)
        EXPECT_EQ(EscapeFieldStrValue(value), escaped);
    EXPECT_EQ(EscapeFieldStrValue("A \xff", FieldStrEscape::AllBytes), "%41%20%FF");
}

TEST(FieldStrWriterTest, NullPairsWriteNothingAndBadNamesAreRefused) {
    std::deque<FieldStrValue> pairs;
    pairs.emplace_back("a", "1");
    pairs.emplace_back("gone", nullptr);
    pairs.emplace_back("e", "");
    // The null pair leaves no trace, while the empty one keeps its name and '='. A '&' closes the
    // last pair too.
    EXPECT_EQ(FieldStrValuesText(pairs), "a=1&e=&");
    // Names are refused instead of escaped because the reader does not decode them. The check
    // comes before any output, so the target string keeps its old content.
    for (const char *bad : {"a=b", "a&b", "first name", "a\nb", "\x01x", "a\x1b"}) {
        std::string out = "kept";
        EXPECT_THROW(AppendFieldStrValue(out, bad, "v"), xmsg) << bad;
        EXPECT_EQ(out, "kept");
    }
}

// What the dump writes, framed as the dump frames it (one line per pair,
// ESC LF after each record), read back record by record.
TEST(FieldStrWriterTest, RandomRecordsReadBackThroughTheDumpFraming) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 12), count(1, 6);
    const char special[] = {'\x1b', '\n', '\r', '&', '%', '+', '=', ' ', '\0', '\x01'};
    std::vector<Pairs> records;
    std::string file;
    for (int r = 0; r < 300; ++r) {
        Pairs rec;
        int n = count(rng);
        for (int i = 0; i < n; ++i) {
            std::string value;
            int l = len(rng);
            // About a quarter of the bytes (64 of 256) come from the special list, so framing and
            // escape characters turn up often even in values of at most 12 bytes.
            for (int k = 0; k < l; ++k)
                value.push_back(byte(rng) < 64 ? special[byte(rng) % sizeof special]
                                               : static_cast<char>(byte(rng)));
            rec.emplace_back("col" + std::to_string(i), value);
            std::string line;
            AppendFieldStrValue(line, rec.back().first, value,
                                r % 5 == 0 ? FieldStrEscape::AllBytes : FieldStrEscape::Text);
            // A raw ESC would end the record early, a newline would break the line framing, and a
            // zero byte would cut the text that is later passed as a C string.
            EXPECT_EQ(line.find_first_of("\x1b\n"s + '\0'), std::string::npos);
            file += line + "\n";
        }
        file += "\x1b\n";
        records.push_back(rec);
    }
    size_t start = 0, index = 0;
    for (size_t esc = file.find('\x1b'); esc != std::string::npos; esc = file.find('\x1b', start)) {
        std::string text = file.substr(start, esc - start);
        ASSERT_LT(index, records.size());
        EXPECT_EQ(Parse(text.c_str()), records[index]) << "record " << index;
        ++index;
        // The next record's text starts with the LF that followed this ESC. The reader skips it as
        // filler before the first name, just as it skips the newline after each pair's '&'.
        start = esc + 1;
    }
    EXPECT_EQ(index, records.size());
}

}  // namespace
