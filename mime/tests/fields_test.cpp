/*
 * Checks the header-value code on literal inputs: scanning a block into field slots, decoding
 * encoded words, splitting parameters, mapping names to codes, quoting, and restricting fields.
 * The tests share no state and build their own input; the scanner tests keep that text in a local,
 * since the scanner reads it in place. Tables of input and expected output drive the word and RFC
 * 2231 tests, and the input is printed on failure to tell which row broke. Expected non-ASCII
 * results are written as UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mime_words.h"
#include "mime/msg_fields.h"

namespace {

// The line without a colon must take its continuation with it, although that continuation has a
// colon of its own. The unknown field is read but gets no slot, and the Subject line ends in a
// bare LF.
TEST(MsgScanner, FieldsContinuationsAndOddLines) {
    const std::string header =
        "Received: from a\r\n"
        "Received: from b\r\n"
        "\tby c\r\n"
        "no colon here\r\n"
        " its continuation: skipped\r\n"
        "X-Unknown: kept out\r\n"
        "Subject: =?utf-8?Q?caf=C3=A9?= time\n"
        "\r\n"
        "Subject: after the block\r\n";
    MsgFields fields;
    MSGScanner scanner(header);
    EXPECT_TRUE(scanner.ReadFields(fields));
    // The continuation loses its TAB and joins with one blank, giving "from b by c"; the repeated
    // field is then appended to "from a" after another blank.
    EXPECT_EQ(fields.Get(1), "from a from b by c");
    // Add would append a second Subject, so this exact value also shows that reading stopped at
    // the empty line.
    EXPECT_EQ(fields.Get(MsgFieldId::kSubject), "caf\xC3\xA9 time");
    EXPECT_EQ(scanner.Next(), MsgFieldId::kEndOfBlock);  // the end is sticky
    EXPECT_EQ(scanner.Next(), MsgFieldId::kEndOfBlock);
}

TEST(MsgScanner, LongLineEmptyStartAndEndOfInput) {
    const std::string longValue(3000, 'x');
    const std::string header = "Subject: " + longValue + "\r\n more\r\nTo: z";
    MSGScanner scanner(header);
    std::string name;
    EXPECT_EQ(scanner.Next(&name), MsgFieldId::kSubject);
    EXPECT_EQ(name, "Subject");
    const std::string value = scanner.Value();
    // The line is cut at 1997 characters, 9 of them "Subject: ", which leaves 1988 x; the
    // continuation adds the 5 of " more", so 1993 in all. The cut-off rest must not turn up as a
    // line of its own.
    EXPECT_EQ(value.size(), MSGScanner::kMaxLine - 9 + 5);
    EXPECT_EQ(value.substr(value.size() - 5), " more");
    EXPECT_EQ(scanner.Next(), static_cast<MsgFieldId>(6));
    EXPECT_EQ(scanner.Value(), "z");
    // The last line has no line end and still counts as a field; with no empty line after it, the
    // input ends before the block does.
    EXPECT_EQ(scanner.Next(), MsgFieldId::kEndOfInput);

    MSGScanner empty("\r\nSubject: x\r\n");
    EXPECT_EQ(empty.Next(), MsgFieldId::kEndOfBlock);
    // Names of the three ids beyond the known fields never match a line.
    MSGScanner odd(": x\r\n(end of header): y\r\n\r\n");
    EXPECT_EQ(odd.Next(), MsgFieldId::kOther);
    EXPECT_EQ(odd.Next(), MsgFieldId::kOther);
    EXPECT_EQ(odd.Next(), MsgFieldId::kEndOfBlock);
}

TEST(EncodedWords, DecodingRules) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=  \t word", "a  \t word"},
        {"x =?iso-8859-1?B?QUJD?= y", "x ABC y"},
        {"=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
        {"=?utf-8?Q?never closed", "=?utf-8?Q?never closed"},
        {"ends with =?", "ends with =?"},
        {"=?utf-8?q?under_score?=", "under score"},
        {"plain text", "plain text"},
        {"=?utf-8?B?QUJDQUI?=", "ABCAB"},  // an unpadded last group gives its bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
}

// The ISO-2022-JP pair has its opening escape sequence only in the first word and the closing one
// only in the second, so the shift state must carry over from word to word. In the iso-8859-2 row
// the literal is split before "d" because a hex escape takes every hex digit that follows.
TEST(EncodedWords, CharsetsBecomeUtf8) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"=?ISO-8859-1?Q?Caf=E9?=", "Caf\xC3\xA9"},
        {"=?iso-8859-2?Q?=A3=F3d=BC?=", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
        {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
        // A stateful charset split over two words.
        {"=?ISO-2022-JP?B?GyRCRnw=?= =?ISO-2022-JP?B?S1w4bBsoQg==?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        // Two charsets in one subject.
        {"Re: =?iso-8859-1?Q?Caf=E9?= =?koi8-r?B?8NLJ18XU?= !",
         "Re: Caf\xC3\xA9\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 !"},
        {"=?utf-8*en?Q?caf=C3=A9?=", "caf\xC3\xA9"},  // a language suffix
        {"=?x-unknown-charset?Q?=E9t=E9?=", "\xE9t\xE9"},  // unknown: the bytes stay
        {"=?ISO-8859-1//IGNORE?Q?=E9?=", "\xE9"},          // no charset name
        {"=?iso-8859-1?Q?a?==?iso-8859-1?Q?b?=", "ab"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
}

// An unclosed word used to be searched for its end once per "=?" after it.
TEST(EncodedWords, UnclosedWordsInAHugeFieldStayLinear) {
    std::string field;
    while (field.size() < 4'000'000)
        field += "=?utf-8?Q?open ";
    // No "?=" occurs anywhere yet, so the whole field must come back unchanged.
    EXPECT_EQ(DecodeEncodedWords(field), field);
    field += "=?utf-8?Q?x?=";
    const std::string decoded = DecodeEncodedWords(field);
    // The added word is 13 bytes long and decodes to the single byte x, hence 12 fewer. An open
    // word before it must not take this "?=" as its own end.
    EXPECT_EQ(decoded.size(), field.size() - 12);
}

// Pieces are joined by their number, not by their place in the list. An escape cut short, like the
// final %4, stays as text.
TEST(FieldParams, Rfc2231NamesAndContinuations) {
    const struct {
        const char *in;
        const char *filename;
    } cases[] = {
        {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt", "na\xC3\xAFve file.txt"},
        {"attachment; filename*0*=UTF-8''a%20; filename*1=b.txt", "a b.txt"},
        {"attachment; filename*1=\"two.txt\"; filename*0=\"part \"", "part two.txt"},
        {"attachment; filename*=iso-8859-1'fr'%E9t%E9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        // The extended value wins over the plain fallback.
        {"attachment; filename=\"fallback.txt\"; filename*=utf-8''real.txt", "real.txt"},
        {"attachment; filename*0=a; filename*2=c", "a"},  // a gap ends the value
        {"attachment; filename*=x-unknown''%E9.txt", "\xE9.txt"},
        {"attachment; filename*=%41.txt", "A.txt"},  // no charset part: escapes all the same
        {"attachment; filename*=''%41%4", "A%4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseFieldParams(c.in, true).GetParam("filename"), c.filename) << c.in;
    // Four parameters go in and three come out, as the two filename pieces become one.
    const MsgFieldValues v = ParseFieldParams("attachment; size=3; filename*0=a; filename*1=b; x*=''y", true);
    ASSERT_EQ(v.params.size(), 3u);
    EXPECT_EQ(v.params[0].name, "size");
    EXPECT_EQ(v.params[1].name, "filename");
    EXPECT_EQ(v.params[2].name, "x");
    EXPECT_EQ(v.params[2].value, "y");
}

TEST(FieldParams, QuotesSeparatorsAndBrokenLists) {
    MsgFieldValues v = ParseFieldParams("multipart/mixed; boundary=\"a;b\\\"c\"; charset=us-ascii", true);
    EXPECT_EQ(v.main, "multipart/mixed");
    // The semicolon inside the quotes does not split the list, and the escaped quote does not end
    // the value.
    EXPECT_EQ(v.GetParam("BOUNDARY"), "a;b\"c");
    EXPECT_EQ(v.GetParam("charset"), "us-ascii");
    EXPECT_FALSE(v.HasParam("name"));

    v = ParseFieldParams("attachment; flag; filename=x.txt", false);
    // GetParam gives an empty string for an absent parameter too, so only HasParam can show that a
    // bare name is kept.
    EXPECT_TRUE(v.HasParam("flag"));
    EXPECT_EQ(v.GetParam("filename"), "x.txt");

    // Inside quotes a backslash escapes only a quote or a backslash, so
    // Windows paths keep theirs.
    v = ParseFieldParams("a; filename=\"C:\\dir\\x.txt\"; n=\"a\\\\b\"", true);
    EXPECT_EQ(v.GetParam("filename"), "C:\\dir\\x.txt");
    EXPECT_EQ(v.GetParam("n"), "a\\b");
    v = ParseFieldParams("text/plain; name=\"unterminated", true);
    EXPECT_EQ(v.GetParam("name"), "unterminated");
    v = ParseFieldParams("text/plain; name=", true);
    // Unlike the bare flag above, a name followed by "=" and nothing more yields no parameter.
    EXPECT_TRUE(v.params.empty());
}

TEST(Codes, TypesSubtypesEncodingsDispositions) {
    EXPECT_EQ(MimeTypeCode("TEXT/plain"), 0);
    EXPECT_EQ(MimeTypeCode("multipart/mixed"), 6);
    EXPECT_EQ(MimeTypeCode("x-custom/y"), 7);
    EXPECT_EQ(MimeSubtypeCode("multipart/Alternative"), 2);
    EXPECT_EQ(MimeSubtypeCode("multipart/digest"), 3);
    EXPECT_EQ(MimeSubtypeCode("multipart/appledouble"), 5);
    EXPECT_EQ(MimeSubtypeCode("multipart"), 8);
    EXPECT_EQ(TransferEncodingCode("Base64"), 3);
    EXPECT_EQ(TransferEncodingCode("x-uuencode"), 4);
    EXPECT_EQ(TransferEncodingCode(""), 6);
    EXPECT_EQ(DispositionCode("ATTACHMENT"), 0);
    EXPECT_EQ(DispositionCode("whatever"), 1);
    // Codes 4 and 5 are written with one name, so a code cannot always be recovered from its name.
    EXPECT_STREQ(TransferEncodingName(5), TransferEncodingName(4));
    EXPECT_STREQ(TransferEncodingName(3), "base64");
}

TEST(Quoting, QuoteAndUnquote) {
    EXPECT_EQ(QuoteParamValue("plain.txt", QuoteRules::kParameter), "plain.txt");
    EXPECT_EQ(QuoteParamValue("a b.txt", QuoteRules::kParameter), "\"a b.txt\"");
    EXPECT_EQ(QuoteParamValue("say \"hi\"", QuoteRules::kParameter), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(QuoteParamValue("caf\xC3\xA9", QuoteRules::kParameter), "\"caf\xC3\xA9\"");
    // Under kNone bytes of 128 or more do not force quotes, as they do under kParameter just
    // above.
    EXPECT_EQ(QuoteParamValue("caf\xC3\xA9", QuoteRules::kNone), "caf\xC3\xA9");
    EXPECT_EQ(UnquoteParamValue("\"a\\\"b\""), "a\"b");
    // A lone quote is not a pair around a value, so it stays.
    EXPECT_EQ(UnquoteParamValue("\""), "\"");
}

TEST(MsgFields, AddSetRestrictJoin) {
    MsgFields fields;
    fields.Add(MsgFieldId::kSubject, "");
    fields.Add(3, "a@x");
    fields.Add(31, "text/plain");
    // Only white space and a line break part c@x from d@x, so the join has to supply that comma.
    // The flag starts false to show that GetJoined sets it.
    fields.Set(6, "b@x,  c@x\r\n d@x", false);
    EXPECT_EQ(fields.GetJoined(6), "b@x,c@x,d@x");
    EXPECT_TRUE(fields.Flag(6));
    fields.Restrict(kFieldAddress | kFieldInformational);
    EXPECT_TRUE(fields.Has(MsgFieldId::kSubject));  // kept even when empty
    EXPECT_TRUE(fields.Has(3));
    EXPECT_FALSE(fields.Has(31));
    EXPECT_EQ(MsgFieldsX::FieldId("content-TYPE"), MsgFieldId::kContentType);
}

}  // namespace
