// Parser cases beside the corpus: depth, alternative flags, line ends and
// the odd shapes of real mail.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/buf.h"
#include "mime/inbound_message.h"
#include "mime/mime_index.h"
#include "mime/mime_parser.h"

namespace {

// Holds the shape of the section tree without offsets or lengths, so the CR LF and LF copies of
// one message can be compared for equality.
struct Row {
    int kind;
    int depth;
    bool alternative;
    std::string contentType;
};

// Parses without an observer, for which a null pointer is accepted.
std::vector<Row> Rows(const std::string &message) {
    MimeIndex index;
    ParseMimeMessage(index, nullptr, message.data(), message.size());
    std::vector<Row> rows;
    for (const MimeSection &s : index.Sections())
        rows.push_back({s.kind, s.depth, s.alternative, s.contentType});
    return rows;
}

bool operator==(const Row &a, const Row &b) {
    return a.kind == b.kind && a.depth == b.depth && a.alternative == b.alternative && a.contentType == b.contentType;
}

// Lets a failed comparison print readable rows instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Row &r) {
    return out << "{" << r.kind << "," << r.depth << "," << r.alternative << "," << r.contentType << "}";
}

// Expects text with LF line ends; a CR already present would be doubled.
std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const char kNested[] =
    "Content-Type: multipart/mixed; boundary=m\n\n"
    "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
    "--a\nContent-Type: text/plain\n\none\n"
    "--a\nContent-Type: text/html\n\ntwo\n"
    "--a\nContent-Type: text/enriched\n\nthree\n"
    "--a--\n"
    "--m\nContent-Type: text/plain\n\nafter\n"
    "--m--\n";

TEST(MimeParser, NestedAlternativeDepthsAndFlags) {
    // Depth counts the enclosing levels: the header is 0, the inner container 1 and its leaves 2,
    // and "after" returns to 1 once that container is closed. The alternative flag marks the
    // second and later choices, so text/plain as the first stays false.
    const std::vector<Row> expected = {
        {0, 0, false, "multipart/mixed"}, {1, 1, false, "multipart/alternative"}, {2, 2, false, "text/plain"},
        {2, 2, true, "text/html"},        {2, 2, true, "text/enriched"},          {2, 1, false, "text/plain"},
    };
    EXPECT_EQ(Rows(Crlf(kNested)), expected);
    EXPECT_EQ(Rows(kNested), expected);
}

TEST(MimeParser, LfOnlyCopyGivesTheSameSectionsAtShiftedOffsets) {
    const std::string lf = kNested;
    const std::string crlf = Crlf(lf);
    MimeIndex a, b;
    ParseMimeMessage(a, nullptr, lf.data(), lf.size());
    ParseMimeMessage(b, nullptr, crlf.data(), crlf.size());
    ASSERT_EQ(a.SectionCount(), b.SectionCount());
    auto s = b.Sections().begin();
    for (const MimeSection &r : a.Sections()) {
        // Every line end before the section adds one byte in the CR LF copy.
        const auto linesBefore = std::count(lf.begin(), lf.begin() + r.start, '\n');
        // For example, "one" starts at 126 in the LF text with eight line ends before it, and so
        // at 134 in the CR LF copy.
        EXPECT_EQ(s->start, r.start + linesBefore);
        if (r.kind == 2) {
            EXPECT_EQ(std::string(crlf, s->start, s->length), Crlf(std::string(lf, r.start, r.length)));
        }
        ++s;
    }
}

TEST(MimeParser, OuterCloseWithInnerOpenAndHeaderWithoutBlankLine) {
    // Two irregular shapes at once. A line without a colon cannot be a header field, so it ends
    // the part header and is itself the first body line. The close line of the outer boundary also
    // ends the inner container, which makes the later "--i" part of the epilogue.
    const std::string message = Crlf(
        "Content-Type: multipart/mixed; boundary=o\n\n"
        "--o\nContent-Type: multipart/alternative; boundary=i\n\n"
        "--i\nContent-Type: text/plain\nthis line ends the part header\n"
        "--o--\n"
        "--i\nContent-Type: text/plain\n\nepilogue, not indexed\n");
    MimeIndex index;
    ParseMimeMessage(index, nullptr, message.data(), message.size());
    ASSERT_EQ(index.SectionCount(), 3u);
    const MimeSection &leaf = index.Sections().back();
    EXPECT_EQ(std::string(message, leaf.start, leaf.length), "this line ends the part header");
}

TEST(MimeParser, LoneLfInACrLfBodyStaysInItsLeaf) {
    const std::string message =
        "Subject: x\r\n\r\nline one\nstill line one\r\nline two\r\n";
    MimeIndex index;
    ParseMimeMessage(index, nullptr, message.data(), message.size());
    ASSERT_EQ(index.SectionCount(), 2u);
    EXPECT_EQ(index.Sections().back().start, 14u);
    EXPECT_EQ(index.Sections().back().length, message.size() - 14);
}

TEST(MimeParser, CrLfEmptyLineEndsTheHeaderOfAnLfOnlyMessage) {
    // The header lines take 11 + 25 = 36 bytes. The empty line after them belongs to neither
    // section, and its CR LF is skipped as two bytes, which puts the body at 38 and not 37.
    const std::string message = "Subject: x\nContent-Type: text/plain\n\r\nbody\n";
    MimeIndex index;
    ParseMimeMessage(index, nullptr, message.data(), message.size());
    ASSERT_EQ(index.SectionCount(), 2u);
    EXPECT_EQ(index.Sections().front().length, 36u);
    EXPECT_EQ(index.Sections().back().start, 38u);
}

TEST(MimeParser, EmbeddedMessageSubjectAndObserver) {
    const std::string message = Crlf(
        "Subject: outer\nX-Custom: seen\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: message/rfc822\n\nSubject: =?utf-8?Q?inner_one?=\n\ntext\n--b--\n");
    struct Observer : MimeHeaderObserver {
        std::vector<std::pair<std::string, std::string>> fields;
        void Field(std::string_view name, std::string_view value) override {
            // The views are copied because nothing here promises that their bytes outlive the
            // call.
            fields.emplace_back(std::string(name), std::string(value));
        }
    } observer;
    MimeIndex index;
    ParseMimeMessage(index, &observer, message.data(), message.size());
    ASSERT_EQ(index.SectionCount(), 3u);
    // The subject of the embedded message becomes the description of its section. In a Q-encoded
    // word an underscore stands for a blank.
    EXPECT_EQ(std::next(index.Sections().begin())->description, "inner one");
    EXPECT_EQ(std::next(index.Sections().begin())->depth, 1);
    EXPECT_EQ(index.Sections().back().depth, 2);
    EXPECT_EQ(index.Boundary(), "b");
    // The observer sees the three fields of the outermost header, not those of the part or of the
    // embedded message.
    ASSERT_EQ(observer.fields.size(), 3u);
    EXPECT_EQ(observer.fields[1], std::make_pair(std::string("X-Custom"), std::string("seen")));
}

TEST(MimeParser, DispositionsAndFileNames) {
    const std::string message = Crlf(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; name=by-type.txt\n\nx\n"
        "--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\ny\n"
        "--b\nContent-Type: text/plain\nContent-Disposition: form-data; name=field\n\nz\n"
        "--b\nContent-Type: text/plain\nContent-Disposition: form-data\n\nw\n"
        "--b--\n");
    MimeIndex index;
    ParseMimeMessage(index, nullptr, message.data(), message.size());
    std::vector<std::pair<int, std::string>> got;
    for (const MimeSection &s : index.Sections())
        if (s.kind == 2)
            got.emplace_back(s.disposition, s.fileName);
    // Without a disposition the part gets 0, and its file name comes from the Content-Type name.
    // For form-data the name parameter decides: with one the part gets 0, without it 1. That
    // parameter is not taken as a file name.
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "by-type.txt"}, {0, ""}, {0, ""}, {1, ""}};
    EXPECT_EQ(got, expected);
}

TEST(MimeParser, ForwardedMessageAttachmentIsOneLeaf) {
    // There is no line end after the last delimiter, because the "\n" before the next "--b"
    // belongs to the outer delimiter. The decoded leaf can therefore be compared with this text as
    // a whole.
    const std::string forwarded =
        "From: carl@example.org\nSubject: minutes\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=inner\n\n"
        "--inner\nContent-Type: text/plain\n\nThe minutes.\n\nbegin 644 notes.txt\n#0V%T\n`\nend\n"
        "--inner--";
    const std::string message = Crlf(
        "Subject: Fwd\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nSee the attachment.\n"
        "--b\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=\"forwarded.eml\"\n\n" +
        forwarded +
        "\n--b\nContent-Type: message/rfc822; name=named.eml\n\nSubject: two\n\nsecond\n"
        "--b\nContent-Type: text/plain\n\nafter\n--b--\n");
    const Ptr<Buf> bytes(new BufString(message));
    InboundMimeMessage parsed(bytes);
    // The header, two texts and two messages. A message/rfc822 part that is an attachment or has a
    // name is not opened, so its inner parts add no sections.
    ASSERT_EQ(parsed.SectionCount(), 5u) << parsed.Index().WriteText();
    const MimeSection &attached = parsed.GetSection(2);
    EXPECT_TRUE(attached.IsLeaf());
    EXPECT_TRUE(attached.IsAttachment());
    EXPECT_EQ(attached.fileName, "forwarded.eml");
    EXPECT_EQ(attached.contentType, "message/rfc822");
    EXPECT_EQ(parsed.DecodeSection(2)->View(), Crlf(forwarded));
    EXPECT_EQ(parsed.GetSection(3).fileName, "named.eml");
    EXPECT_EQ(parsed.DecodeSection(4)->View(), "after");
    std::vector<std::string> names;
    ListAttachmentNames(parsed.Index().WriteText(), names);
    EXPECT_EQ(names, (std::vector<std::string>{"forwarded.eml", "named.eml"}));
    // Opened on its own, the forwarded message gives its parts (the
    // uuencoded file stayed inside it).
    InboundMimeMessage inner(parsed.DecodeSection(2));
    ASSERT_EQ(inner.SectionCount(), 3u);
    EXPECT_EQ(inner.GetSection(2).fileName, "notes.txt");
    // In the uuencoded line "#" stands for a length of 3, and the four characters after it give
    // the three bytes of "Cat".
    EXPECT_EQ(inner.DecodeSection(2)->View(), "Cat");
}

TEST(MimeParser, DeepNestingWithStrayDashLines) {
    // Deep enough to exhaust the stack of a parser that recurses once per level. Comparing all
    // 20000 stray lines with all open boundaries would also take some 400 million comparisons.
    constexpr int kLevels = 20000;
    std::string message = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Many boundaries are prefixes of others, as b1 is of b10, so a delimiter has to be matched as
    // a whole and not by its beginning.
    for (int i = 1; i <= kLevels; ++i)
        message += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                   std::to_string(i) + "\r\n\r\n";
    message += "--b" + std::to_string(kLevels) + "\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
    for (int i = 0; i < kLevels; ++i)
        message += "--stray\r\n";
    message += "--b0--\r\n";
    MimeIndex index;
    ParseMimeMessage(index, nullptr, message.data(), message.size());
    // The outer header, 20000 nested containers and the one leaf.
    ASSERT_EQ(index.SectionCount(), static_cast<size_t>(kLevels) + 2);
    const MimeSection &leaf = index.Sections().back();
    EXPECT_EQ(leaf.depth, kLevels + 1);
    EXPECT_TRUE(std::string_view(message).substr(leaf.start, leaf.length).starts_with("deep\r\n--stray"));
    // The close line takes 8 bytes and the CR LF before it 2, and neither belongs to the leaf. The
    // sum is made in 64 bits so that it cannot wrap.
    EXPECT_EQ(uint64_t{leaf.start} + leaf.length, message.size() - 10);  // up to the close line
}

TEST(MimeParser, NeverFailsOnTruncationsOfACorpusMessage) {
    const std::string message = Crlf(
        "Subject: t\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
        "text\n\nbegin 644 f.bin\n#0V%T\n`\nend\n\nmore\n--b\nContent-Type: message/rfc822\n\n"
        "Subject: in\n\nx\n--b--\n");
    // Covers the empty message (n = 0) through the whole one, so the text also ends inside
    // headers, delimiters, the uuencoded block and the embedded message.
    for (size_t n = 0; n <= message.size(); ++n) {
        const Ptr<Buf> bytes(new BufString(message.substr(0, n)));
        InboundMimeMessage parsed(bytes);
        for (size_t i = 0; i < parsed.SectionCount(); ++i) {
            const MimeSection &s = parsed.GetSection(static_cast<int64_t>(i));
            ASSERT_LE(uint64_t{s.start} + s.length, n);
            // The result is not looked at: an exception from decoding a cut-off section would fail
            // the test.
            parsed.DecodeSection(static_cast<int64_t>(i));
        }
    }
}

}  // namespace
