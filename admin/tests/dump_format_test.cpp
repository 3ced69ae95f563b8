/*
 * Checks the text format of database dumps in both directions, and the small calculations used
 * while reloading one. A record is a run of name=value& pairs closed by an ESC byte; the reader
 * hands back one result per record until End, and damaged records get a result of their own
 * instead of stopping the read. The writer is tested by parsing its output back into pairs and
 * comparing them with the row. The progress figures and the removal of digit grouping are tested
 * on plain values, without a file.
 */
#include "admin/dump_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/field_str_value.h"
#include "db/sql_types.h"
#include "posting/post_record.h"

namespace {

using Result = DumpRecordReader::Result;
using namespace std::string_literals;

// One step of the reader. The text stays empty for any result other than Record.
struct Read {
    Result result;
    std::string text;
};

// Reads a whole dump from memory and returns the results before End. The cast is needed because
// fmemopen takes a non-const buffer; opened with "rb" it is not written to.
std::vector<Read> ReadAll(const std::string &file, size_t max = kMaxDumpRecordBytes) {
    std::FILE *f = fmemopen(const_cast<char *>(file.data()), file.size(), "rb");
    // POSIX allows fmemopen to refuse a size of zero, so an empty dump is read from an empty
    // temporary file.
    if (file.empty())
        f = std::tmpfile();
    std::vector<Read> out;
    DumpRecordReader reader(f, max);
    for (Result r = reader.Next(); r != Result::End; r = reader.Next())
        out.push_back({r, r == Result::Record ? std::string(reader.Text(), reader.Length()) : ""});
    // Skipped, cut and filler bytes count as read too, so progress measured by this number can
    // reach the file size.
    EXPECT_EQ(reader.BytesRead(), file.size());
    std::fclose(f);
    return out;
}

TEST(DumpRecordReader, FramingCases) {
    const std::string rec = "Database=d&Table=t&\na=1&\n";
    struct Case {
        const char *name;
        std::string file;
        std::vector<Read> expected;
    };
    // Without a closing ESC, the end of the file decides: text ending after a whole pair is a
    // record, text ending inside a value is Truncated, and a rest whose only '=' is its last byte
    // is dropped. The zero-byte case needs the s suffix, or the literal would stop at the zero.
    const Case cases[] = {
        {"empty file", "", {}},
        {"one record as the dump writes it", rec + "\x1b\n\n", {{Result::Record, rec}}},
        {"missing record end after a whole pair", rec, {{Result::Record, rec}}},
        {"cut inside a value", rec + "b=tex", {{Result::Truncated, ""}}},
        {"one '=' only at the end is no record", rec + "\x1b\nx=", {{Result::Record, rec}}},
        {"two record ends in a row", rec + "\x1b\x1b", {{Result::Record, rec}, {Result::Record, ""}}},
        {"zero byte inside", "Database=d&Table=t\0x&\x1b"s, {{Result::ZeroByte, ""}}},
        {"filler after the last end is dropped", rec + "\x1b\n\r\n \t", {{Result::Record, rec}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ReadAll(c.file);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].result, c.expected[i].result) << i;
            EXPECT_EQ(got[i].text, c.expected[i].text) << i;
        }
    }
}

// A fixed 256,000-byte buffer dropped real records (binary values triple in
// size when escaped); the buffer grows, and only a record over the limit
// is skipped, to its own end, so the next record still reads.
TEST(DumpRecordReader, LongRecordsReadWholeAndOverLongOnesAreSkippedToTheirEnd) {
    const std::string big = "Database=d&Table=t&v=" + std::string(300000, 'x') + "&";
    // The literals are split after the ESC because "\x1ba" would be read as one longer hex escape.
    auto got = ReadAll(big + "\x1b" + "a=1&b=2&\x1b");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, big);
    EXPECT_EQ(got[1].text, "a=1&b=2&");

    // The long record has 300,022 bytes against a limit of 1000. The last one has no closing ESC
    // and is still reported as TooLong.
    got = ReadAll(big + "\x1b" + "a=1&b=2&\x1b" + big, 1000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].result, Result::TooLong);
    EXPECT_EQ(got[1].text, "a=1&b=2&");
    EXPECT_EQ(got[2].result, Result::TooLong);
}

TEST(ReloadProgress, SixtyFourBitsAndGuardedArithmetic) {
    ReloadProgress p;
    p.fileSize = 100'000'000;
    p.bytesRead = 50'000'000;
    p.elapsedMs = 10'000;
    // In 32 bits, 50,000,000 * 100 wraps to 705,032,704, and dividing that by 100,000,000 gives 7.
    EXPECT_EQ(p.Percent(), 50u);  // 32-bit products showed 7 here
    // 50 MB in 10 s is 5 MB per second, which leaves 10 s for the other 50 MB.
    EXPECT_EQ(p.RemainingSeconds(), 10u);
    p.fileSize = 6'000'000'000ull;
    p.bytesRead = 3'000'000'000ull;
    EXPECT_EQ(p.Percent(), 50u);

    ReloadProgress first;
    first.fileSize = 1000;
    first.elapsedMs = 300;  // within the first second: 1 s
    first.posted = 5;
    EXPECT_EQ(first.ElapsedSeconds(), 1u);
    EXPECT_EQ(first.PostedPerSecond(), 5u);
    // At 1 byte per second the 1000 bytes take 1000 s, less the 1 s already counted as elapsed.
    EXPECT_EQ(first.RemainingSeconds(), 999u);  // speed below 1 counts as 1

    ReloadProgress over;  // more read than the size taken at the start
    over.fileSize = 10;
    over.bytesRead = 20;
    EXPECT_EQ(over.Percent(), 100u);
    EXPECT_EQ(over.RemainingSeconds(), 0u);
    // A file size of zero gives 0 percent instead of a division by zero.
    EXPECT_EQ(ReloadProgress{}.Percent(), 0u);
}

TEST(UngroupDigits, OnlyDigitGroupsLoseTheirCommas) {
    // A null second value means the text is refused and must stay as it was. "1,23" has a short
    // group and "1234,567" a leading group of four digits.
    const std::pair<const char *, const char *> cases[] = {
        {"1,234.57", "1234.57"}, {"-12,345,678", "-12345678"}, {"999", nullptr},  {"1,23", nullptr},
        {"1234,567", nullptr},   {"a,bcd", nullptr},         {"1,234.5x", nullptr}, {"", nullptr},
    };
    for (auto [in, out] : cases) {
        std::string v = in;
        EXPECT_EQ(UngroupDigits(v), out != nullptr) << in;
        EXPECT_EQ(v, out ? out : in);
    }
}

TEST(AppendDumpRecord, ValuesReadBackExactlyAndNullsStayAbsent) {
    const std::string awkward = "a&b%c+d e=f\x1b\n\r\t\x7f\xc3\xa9 ";
    FieldValueList row;
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("Txt", sqltype::VarChar, 40, nullptr), awkward)));
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("Empty", sqltype::VarChar, 40, nullptr), "")));
    // Built without a value, so it is null. It gets no pair at all, while the empty string above
    // is written as a pair with an empty value.
    row.Append(Ptr<FieldValueBase>(new FieldString(Field("Nul", sqltype::VarChar, 40, nullptr))));
    row.Append(Ptr<FieldValueBase>(new FieldBlob(Field("Bin", sqltype::VarBinary, 8, nullptr), "\0\x1b\xff&"s)));
    row.Append(Ptr<FieldValueBase>(new FieldDouble(Field("Dbl", sqltype::Double, 8, nullptr), 0.1)));
    std::string text;
    AppendDumpRecord(text, "my dsn", "Tab&le", row);
    // One ESC, at the record end: no value byte can end the record early.
    EXPECT_EQ(text.find('\x1b'), text.size() - 3);
    EXPECT_EQ(text.find("ff"), std::string::npos) << "binary bytes are escaped, upper-case hex";

    std::deque<FieldStrValue> pairs;
    // Drops the ESC and the two newlines, leaving the pairs alone as a reader would hand them on.
    text.resize(text.size() - 3);
    ParseFieldStrValues(text.c_str(), pairs);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &p : pairs)
        got.emplace_back(p.Name(), std::string(p.Value()));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {kDatabaseNameField, "my dsn"}, {kTableNameField, "Tab&le"}, {"Txt", awkward},
        {"Empty", ""},                 {"Bin", "\0\x1b\xff&"s},     {"Dbl", "0.1"},
    };
    EXPECT_EQ(got, expected);
}

}  // namespace
