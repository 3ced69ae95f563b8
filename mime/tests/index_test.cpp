/*
 * Checks that a MIME index and the message bytes it describes stay in step while they are written,
 * read back, cut and extended. Indexes are filled by hand, given as text lines or taken from a
 * parsed message, and then go to the code under test as text beside a buffer. Section offsets
 * count from the start of that buffer, so the removal and composition tests compare the new index
 * with the new bytes, largely by decoding sections through InboundMimeMessage. Two of the
 * composition tests replace the shared clock source for boundaries first and put the old one back
 * at the end.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/buf.h"
#include "mime/inbound_message.h"
#include "mime/mime_index.h"
#include "mime/mime_parser.h"
#include "platform/xmsg.h"

namespace {

Ptr<Buf> Bytes(std::string text) { return Ptr<Buf>(new BufString(std::move(text))); }

// Builds the text form of an index, one entry per line. An empty field still needs its own ""
// entry, because values are found by position: "1", the section count, the boundary, then eleven
// lines per section. Those are kind, start, length, disposition, encoding, the alternative flag
// and depth, and four texts. The text has disposition before encoding, while the MimeSection
// constructor takes encoding first.
std::string Record(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

TEST(MimeIndexText, RoundTripKeepsEveryStoredField) {
    MimeIndex index;
    index.SetBoundary("b=_1");
    // Seven sections run through encodings 0 to 6 and use the top of the 32-bit range for offsets.
    // From e = 1 on, start plus length exceeds 32 bits, so reading the text back must not reject
    // or shorten such a range; the check against real bytes belongs to InboundMimeMessage.
    for (int32_t e = 0; e <= 6; ++e)
        index.Sections().push_back(MimeSection(e % 3, 4294967295u - e, e == 0 ? 0 : 4294967295u - e, e, e % 2,
                                               e, e % 2 == 1, "file name " + std::to_string(e), "a description",
                                               "type/sub", "utf-8", "dropped"));
    MimeIndex back;
    back.ReadText(index.WriteText());
    ASSERT_EQ(back.SectionCount(), index.SectionCount());
    EXPECT_EQ(back.Boundary(), "b=_1");
    auto a = index.Sections().begin();
    for (const MimeSection &s : back.Sections()) {
        EXPECT_EQ(s.kind, a->kind);
        EXPECT_EQ(s.start, a->start);
        EXPECT_EQ(s.length, a->length);
        EXPECT_EQ(s.disposition, a->disposition);
        EXPECT_EQ(s.encoding, a->encoding);
        EXPECT_EQ(s.alternative, a->alternative);
        EXPECT_EQ(s.depth, a->depth);
        EXPECT_EQ(s.fileName, a->fileName);
        EXPECT_EQ(s.description, a->description);
        EXPECT_EQ(s.contentType, a->contentType);
        EXPECT_EQ(s.charset, a->charset);
        // The disposition parameter is not part of the text form, so "dropped" is lost on the way
        // and reads back empty.
        EXPECT_EQ(s.dispositionParam, "");
        ++a;
    }
    EXPECT_EQ(back.WriteText(), index.WriteText());
}

TEST(MimeIndexText, LineBreaksInTextsBecomeBlanks) {
    MimeIndex index;
    // The explicit length of 7 is needed because a plain C string would end at the NUL and lose
    // the "d".
    index.Sections().push_back(MimeSection(2, 0, 1, 3, 0, 1, false, std::string("a\nb\rc\0d", 7), "", "t/s", "", ""));
    MimeIndex back;
    back.ReadText(index.WriteText());
    ASSERT_EQ(back.SectionCount(), 1u);
    EXPECT_EQ(back.Sections().front().fileName, "a b c d");
    // A raw line break in the file name would push the later fields down a line; the content type
    // still in its place shows that none did.
    EXPECT_EQ(back.Sections().front().contentType, "t/s");
}

TEST(MimeIndexText, ClampsPadsAndRefuses) {
    MimeIndex clamped;
    // Three sections are announced but lines for two are given. In the first, numbers out of range
    // move to the nearest limit: kind 7 becomes 2, start -5 becomes 0, disposition 5 becomes 1 and
    // encoding 9 becomes 6. Digits are read up to the first other character, so "+12abc" gives 12
    // and "abc" gives 0.
    clamped.ReadText(Record({"1", "3", "", "7", "-5", "+12abc", "5", "9", "abc", "-3", "n", "d", "c", "s",
                             "0", "1", "2", "0", "3", "0", "1", "", "", "", ""}));
    ASSERT_EQ(clamped.SectionCount(), 3u);
    const MimeSection &first = clamped.Sections().front();
    EXPECT_EQ(first.kind, 2);
    EXPECT_EQ(first.start, 0u);
    EXPECT_EQ(first.length, 12u);
    EXPECT_EQ(first.disposition, 1);
    EXPECT_EQ(first.encoding, 6);
    EXPECT_FALSE(first.alternative);
    EXPECT_EQ(first.depth, 0);
    // The third section has no lines at all and is filled with zeros and empty texts instead of
    // being refused.
    const MimeSection &padded = clamped.Sections().back();
    EXPECT_EQ(padded.kind, 0);
    EXPECT_EQ(padded.start, 0u);
    EXPECT_EQ(padded.fileName, "");

    // A first line other than 1, a count of zero or below, and empty text all give an empty index
    // without an exception.
    for (const std::string &text : {std::string("2\n1\n\n"), std::string("1\n0\n\n"), std::string(""),
                                    std::string("1\n-4\n\n")}) {
        MimeIndex empty;
        empty.ReadText(text);
        EXPECT_EQ(empty.SectionCount(), 0u) << text;
    }
    MimeIndex huge;
    // A huge count with three field lines behind it is not padded like the short record above:
    // reading throws and leaves no section behind.
    EXPECT_THROW(huge.ReadText("1\n2000000000\n\n2\n0\n0\n"), xmsg);
    EXPECT_EQ(huge.SectionCount(), 0u);
    MimeIndex beyond;
    // 4294967296 is one more than a 32-bit offset can hold. It throws rather than being clamped,
    // unlike a negative offset.
    EXPECT_THROW(beyond.ReadText(Record({"1", "1", "", "2", "4294967296", "1", "1", "1", "0", "0"})), xmsg);
}

TEST(InboundMimeMessage, SavedIndexIsCheckedAgainstTheBytes) {
    // One leaf at offset 10 with length 5, so the buffer needs at least 15 bytes.
    const std::string index = Record({"1", "1", "", "2", "10", "5", "1", "1", "0", "0", "", "", "text/plain", ""});
    // The range is checked on construction, before a section is asked for: 10 + 5 is more than the
    // 5 bytes of "short".
    EXPECT_THROW(InboundMimeMessage(Bytes("short"), index), xmsg);
    // Exactly 15 bytes: a section may end at the very end of the buffer.
    InboundMimeMessage fits(Bytes("0123456789abcde"), index);
    EXPECT_EQ(fits.DecodeSection(0)->View(), "abcde");
    EXPECT_THROW(fits.GetSection(1), xmsg);
    EXPECT_THROW(fits.DecodeSection(-1), xmsg);
}

TEST(MimeSection, MediaTypeAndSubtype) {
    MimeSection s;
    s.contentType = "image/svg+xml";
    EXPECT_EQ(s.MediaType(), "image");
    EXPECT_EQ(s.Subtype(), "svg+xml");
    s.contentType = "odd";
    EXPECT_EQ(s.MediaType(), "odd");
    // Without a slash both halves give the whole text, so neither is empty for a malformed type.
    EXPECT_EQ(s.Subtype(), "odd");
    // The name starts after the last backslash, slash or colon, so Windows and Unix paths are cut
    // alike on any platform.
    EXPECT_EQ(StripPath("C:\\dir\\a.txt"), "a.txt");
    EXPECT_EQ(StripPath("/tmp/b.txt"), "b.txt");
    EXPECT_EQ(StripPath("disk:c.txt"), "c.txt");
    EXPECT_EQ(StripPath("d.txt"), "d.txt");
}

// Parses to four sections: the message header as section 0 and the leaves as 1 to 3. The leaves
// "first", "second" and "third" start at offsets 80, 120 and 161 of 185 bytes, and the line end
// before a delimiter belongs to the delimiter, not to the leaf.
const char kTwoLeaves[] =
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "first\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "second\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "third\r\n"
    "--b--\r\n"
    "epilogue\r\n";

TEST(RemoveMimeSection, CutsTheSectionWithItsGapAndRefusesDamage) {
    const std::string original = kTwoLeaves;
    InboundMimeMessage message(Bytes(original));
    ASSERT_EQ(message.SectionCount(), 4u);
    const std::string index = message.Index().WriteText();

    std::string image = original;
    uint32_t length = static_cast<uint32_t>(image.size());
    std::string text = index;
    // Text, bytes and length are all changed in place. The buffer itself keeps its size, so the
    // caller has to shrink the string to the returned length afterwards.
    RemoveMimeSection(text, image.data(), length, 2);
    image.resize(length);
    // The cut runs from the end of the section before to the end of the removed one, which takes
    // the delimiter and part header along. Here "first" ends at 85 and "second" at 126, so 41
    // bytes go.
    const uint32_t cut = message.GetSection(2).start + message.GetSection(2).length -
                         (message.GetSection(1).start + message.GetSection(1).length);
    EXPECT_EQ(length, original.size() - cut);
    EXPECT_EQ(image.find("second"), std::string::npos);
    InboundMimeMessage after(Bytes(image), text);
    ASSERT_EQ(after.SectionCount(), 3u);
    // Later sections move down by the cut: "third" goes from 161 to 120.
    EXPECT_EQ(after.GetSection(2).start, message.GetSection(3).start - cut);
    EXPECT_EQ(after.DecodeSection(2)->View(), "third");
    // The close delimiter and epilogue after the last section stay.
    std::string tail = original;
    length = static_cast<uint32_t>(tail.size());
    text = index;
    RemoveMimeSection(text, tail.data(), length, 3);
    tail.resize(length);
    EXPECT_NE(tail.find("--b--\r\nepilogue"), std::string::npos);
    // Section 0 goes from offset 0.
    std::string head = original;
    length = static_cast<uint32_t>(head.size());
    text = index;
    RemoveMimeSection(text, head.data(), length, 0);
    // With no section before it, the cut is just the section's own length.
    EXPECT_EQ(length, original.size() - message.GetSection(0).length);

    // With four sections, 4 is the first number past the end. A refused call must leave both the
    // bytes and the index text as they were.
    for (int64_t bad : {int64_t{-1}, int64_t{4}}) {
        std::string same = original;
        length = static_cast<uint32_t>(same.size());
        text = index;
        EXPECT_THROW(RemoveMimeSection(text, same.data(), length, bad), xmsg);
        EXPECT_EQ(same, original);
        EXPECT_EQ(text, index);
    }
    // An index of other bytes: a range beyond the image, a section starting
    // inside the one before it. Nothing moves.
    const std::string corrupt[] = {
        Record({"1", "2", "", "2", "0", "10", "1", "6", "0", "0", "", "", "", "", "2", "5", "99999", "1", "6", "0", "0",
                "", "", "", ""}),
        Record({"1", "2", "", "2", "10", "10", "1", "6", "0", "0", "", "", "", "", "2", "5", "2", "1", "6", "0", "0",
                "", "", "", ""}),
    };
    // In the first record section 1 would end at 5 + 99999, far beyond the image. In the second it
    // ends at 7 while section 0 ends at 20, so the length of the cut would come out as 7 - 20,
    // below zero.
    for (const std::string &damaged : corrupt) {
        std::string same = original;
        length = static_cast<uint32_t>(same.size());
        text = damaged;
        EXPECT_THROW(RemoveMimeSection(text, same.data(), length, 1), xmsg);
        EXPECT_EQ(same, original);
    }
}

TEST(ListAttachmentNames, NamedAttachmentLeavesOnly) {
    MimeIndex index;
    index.Sections().push_back(MimeSection(2, 0, 0, 3, 0, 1, false, "a.pdf", "", "", "", ""));
    index.Sections().push_back(MimeSection(2, 0, 0, 3, 0, 1, false, "", "", "", "", ""));
    index.Sections().push_back(MimeSection(2, 0, 0, 3, 1, 1, false, "inline.txt", "", "", "", ""));
    index.Sections().push_back(MimeSection(1, 0, 0, 3, 0, 1, false, "container", "", "", "", ""));
    index.Sections().push_back(MimeSection(2, 0, 0, 3, 0, 1, false, "b.png", "", "", "", ""));
    std::list<std::string> names{"kept"};
    // Names are appended, so "kept" stays in front. Left out are the leaf without a name, the one
    // with disposition 1 and the section of kind 1.
    ListAttachmentNames(index.WriteText(), names);
    EXPECT_EQ(names, (std::list<std::string>{"kept", "a.pdf", "b.png"}));
}

// Fixed values make the generated boundary predictable. They appear in it as eight hex digits
// apiece: 1037722 gives 000FD59A and 21 << 22 gives 05400000.
BoundaryClock FixedClock() { return {0x1234, 2026 * 512 + 12 * 32 + 26, 21u << 22}; }

// An encoder separate from the code under test, so an error there cannot cancel itself out. A
// width of 0 gives one unbroken line with no line end; otherwise the last, perhaps shorter, line
// ends in LF too.
std::string Base64Lines(const std::string &bytes, size_t width) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes are packed into 24 bits, and missing ones stay zero. The casts keep bytes
        // from 0x80 up from being sign-extended over their neighbours.
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        // A missing byte shows as '=': the single byte "M" (0x4D) gives indexes 19 and 16, hence
        // "TQ==".
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    if (width == 0)
        return out;
    std::string lines;
    for (size_t i = 0; i < out.size(); i += width)
        lines += out.substr(i, width) + "\n";
    return lines;
}

TEST(Compose, AttachmentsDecodeBackToTheirSourceBytes) {
    const BoundaryClockSource old = SetBoundaryClockSource(&FixedClock);
    std::string big(60 * 1024, '\0');
    // The i / 7 term keeps the pattern from simply repeating after 256 bytes, so a lost or moved
    // block would show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    std::string other(120 * 1024, '\0');
    for (size_t i = 0; i < other.size(); ++i)
        other[i] = static_cast<char>((i * 17) & 0xFF);
    const std::string longName = "C:\\in\\" + std::string(1000, 'n') + ".bin";
    // One attachment as base64 without any line break (CR LF message), one
    // LF-only message with its attachment in lines.
    const std::string source =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"s\"\r\n\r\n--s\r\n"
        "Content-Type: text/plain\r\n\r\nbody\r\n--s\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"" + longName + "\"\r\n\r\n" + Base64Lines(big, 0) +
        "\r\n--s--\r\n";
    const std::string lfSource =
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=s\n\n--s\n"
        "Content-Type: image/png\nContent-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"=?utf-8?Q?/home/u/pic=0D=0A.png?=\"\n\n" + Base64Lines(other, 76) +
        "--s--\n";
    InboundMimeMessage first(Bytes(source));
    InboundMimeMessage second(Bytes(lfSource));

    std::string text;
    Ptr<Buf> image;
    // An empty index and a null buffer mean there is no base. The new image then starts directly
    // with a delimiter line and has no message header of its own.
    first.Compose("", Ptr<Buf>(), text, image);
    EXPECT_EQ(image->View().substr(0, 43), "--=_VelmorPart_00001234.000FD59A.05400000\r\n");
    std::string text2;
    Ptr<Buf> image2;
    // The output of the first call is the base of the second, so the attachments of both messages
    // end up in one image.
    second.Compose(text, image, text2, image2);

    InboundMimeMessage composed(image2, text2);
    // Only the attachments are carried over; the text part "body" of the first message is not
    // among the sections.
    ASSERT_EQ(composed.SectionCount(), 2u);
    // The index keeps the name with its path, while the part header written into the image holds
    // the stripped name.
    EXPECT_EQ(composed.GetSection(0).fileName, longName);
    EXPECT_EQ(composed.GetSection(0).encoding, 3);
    EXPECT_EQ(composed.GetSection(0).depth, 0);
    EXPECT_TRUE(composed.DecodeSection(0)->View() == big);
    EXPECT_TRUE(composed.DecodeSection(1)->View() == other);
    EXPECT_EQ(composed.GetSection(1).contentType, "image/png");
    // The header lines hold the stripped name; the control bytes are gone.
    EXPECT_NE(image2->View().find("filename=" + std::string(1000, 'n') + ".bin\r\n"), std::string::npos);
    EXPECT_NE(image2->View().find("filename=pic.png\r\n"), std::string::npos);

    // Parsed afresh, with a close delimiter added, the image gives the same parts.
    InboundMimeMessage reparsed(Bytes("Content-Type: multipart/mixed; boundary=\"" + composed.Index().Boundary() +
                                      "\"\r\n\r\n" + std::string(image2->View()) + "--" +
                                      composed.Index().Boundary() + "--\r\n"));
    // The header added for this parse becomes section 0, so the attachments move to 1 and 2.
    ASSERT_EQ(reparsed.SectionCount(), 3u);
    EXPECT_TRUE(reparsed.DecodeSection(1)->View() == big);
    EXPECT_EQ(reparsed.GetSection(1).fileName, std::string(1000, 'n') + ".bin");
    EXPECT_TRUE(reparsed.DecodeSection(2)->View() == other);
    SetBoundaryClockSource(old);
}

// The decoded leaves of a message, parsed afresh, with their file names.
std::vector<std::pair<std::string, std::string>> FreshLeaves(const Ptr<Buf> &image) {
    // Works from the bytes alone, without the index that Compose returns, so the image has to hold
    // up as a message by itself.
    InboundMimeMessage parsed(image);
    std::vector<std::pair<std::string, std::string>> leaves;
    for (size_t i = 0; i < parsed.SectionCount(); ++i)
        if (parsed.GetSection(static_cast<int64_t>(i)).IsLeaf())
            leaves.emplace_back(parsed.GetSection(static_cast<int64_t>(i)).fileName,
                                std::string(parsed.DecodeSection(static_cast<int64_t>(i))->View()));
    return leaves;
}

TEST(Compose, OntoABaseThatIsNoMultipartOrIsClosed) {
    const BoundaryClockSource old = SetBoundaryClockSource(&FixedClock);
    InboundMimeMessage attachments(Bytes(
        "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n"
        "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=x.pdf\r\n\r\nPDF\r\n--a--\r\n"));
    const std::vector<std::pair<std::string, std::string>> added = {{"x.pdf", "PDF"}};
    // The expected leaves lack the final line end of the base: once another part follows, that
    // line end belongs to the next delimiter. In the quoted-printable case the "=" at the line end
    // joins the two lines.
    const struct {
        const char *base;
        std::vector<std::pair<std::string, std::string>> before;  // the base's own leaves
    } cases[] = {
        // Not multipart: the base becomes the first part of a new multipart.
        {"From: a@example.org\r\nSubject: note\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Hello=\r\n world=E2=82=AC\r\n",
         {{"", "Hello world\xE2\x82\xAC"}}},
        {"Subject: LF only\n\nplain body\n", {{"", "plain body"}}},
        // Closed: the new parts go before the close delimiter, not into the epilogue.
        {"Content-Type: multipart/mixed; boundary=\"c\"\r\n\r\n--c\r\nContent-Type: text/plain\r\n\r\n"
         "first\r\n--c--\r\nepilogue\r\n",
         {{"", "first"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        const Ptr<Buf> base = Bytes(c.base);
        // A base is passed as index text plus bytes, and the two must describe the same message,
        // so the index is taken from a parse of these very bytes.
        const std::string baseText = InboundMimeMessage(base).Index().WriteText();
        std::string text;
        Ptr<Buf> image;
        attachments.Compose(baseText, base, text, image);
        std::vector<std::pair<std::string, std::string>> expected = c.before;
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(FreshLeaves(image), expected) << image->View();
        // The index given back fits the image: its attachment decodes.
        InboundMimeMessage composed(image, text);
        // New parts are put after those of the base, so the attachment is the last section
        // whichever way the base was extended.
        const MimeSection &last = composed.GetSection(static_cast<int64_t>(composed.SectionCount() - 1));
        EXPECT_EQ(last.fileName, "x.pdf");
        EXPECT_EQ(composed.DecodeSection(static_cast<int64_t>(composed.SectionCount() - 1))->View(), "PDF");
    }
    SetBoundaryClockSource(old);
}

TEST(Compose, BodyWithSeparateHeaderAndThePartCursor) {
    const std::string header =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"c\"\r\n";
    const std::string body =
        "--c\r\nContent-Type: text/plain\r\nContent-Disposition: inline; name=\"intro\"\r\n\r\nhello\r\n"
        "--c\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt; name=\"file\"\r\n\r\n"
        "attached\r\n--c--\r\n";
    // The header is passed apart from the body but still yields section 0, so the two parts are
    // sections 1 and 2.
    InboundMimeMessage message(Bytes(body), header, true);
    ASSERT_EQ(message.SectionCount(), 3u);
    // Offsets count within the body buffer and leave the separate header out: "hello" is at 76.
    EXPECT_EQ(message.GetSection(1).start, body.find("hello"));
    std::string param;
    Ptr<Buf> content;
    ASSERT_TRUE(message.NextInlinePart(param, content));
    EXPECT_EQ(param, "intro");
    EXPECT_EQ(content->View(), "hello");
    // The cursor skips the attachment, so the second call finds nothing more.
    EXPECT_FALSE(message.NextInlinePart(param, content));
    // This returns the name parameter, not the file name a.txt, and works although the cursor has
    // already reached the end.
    EXPECT_EQ(message.FirstAttachmentParam(), "file");
}

}  // namespace
