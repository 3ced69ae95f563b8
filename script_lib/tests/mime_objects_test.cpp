// Mail message objects as scripts see them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>

#include "core/buf.h"
#include "platform/xmsg.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "script_lib/buf_sub.h"
#include "script_lib/mime_builtins.h"
#include "script_lib/std_builtins.h"
#include "script_lib/mime_data.h"
#include "script_lib/mime_objects.h"

namespace {

// Section 0 is the header block, 1 the text "hello" and 2 the attachment, whose base64 QUJD
// decodes to ABC. Several tests depend on these numbers, on the slash in the file name and on the
// exact byte count, so an edit here changes their expected values.
const char kMessage[] =
    "Subject: two parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"dir/a.bin\"\r\n"
    "\r\n"
    "QUJD\r\n"
    "--b--\r\n";

// Each test puts its inputs in with Set and then runs scripts that see them as variables. Google
// Test makes a new fixture for each test, so values last between runs in one test but never reach
// the next.
class MimeScript : public ::testing::Test {
protected:
    void SetUp() override { InstallScriptLibrary(); }

    // Runs the script with the variables and returns its result.
    Datum Run(const std::string &source) {
        // The list is new for each run, but it is filled from the same stored values.
        // RemoveSectionCopiesAndLeavesOtherValuesAlone counts on this when it reads clone again
        // after runs that failed.
        Ptr<URLArgList> variables(new URLArgList());
        for (const auto &[name, value] : values_)
            variables->Set(name, value);
        // The context has to exist before compiling, because the compiler takes its function table
        // from it.
        VdbContext context(variables);
        Script script;
        std::istringstream in(source);
        Script::Compile(script, *context.GetFnTbl(), in);
        Datum result;
        Script::Execute(script, context, result);
        return result;
    }
    // An error raised by the script is not caught here, so it fails the calling test.
    std::string RunText(const std::string &source) { return Run(source).Text(); }
    // The text of the error a script raises.
    std::string RunError(const std::string &source) {
        try {
            Run(source);
        } catch (const std::exception &e) {
            return e.what();
        }
        // This text holds none of the fragments the tests search for, so a script that wrongly
        // succeeds fails their check.
        return "no error";
    }

    void Set(const std::string &name, const Datum &value) { values_[name] = value; }

    std::map<std::string, Datum> values_;
};

TEST_F(MimeScript, WalksLeavesAndReadsSections) {
    Set("text", MakeString(kMessage));
    EXPECT_EQ(RunText("var m = new MimeMessage(text); var out = '';"
                      "for (var i = m.sections(); !i.atEnd(); i.next()) {"
                      "  var s = i.section(); out = out + s.mediaType() + '/' + s.subtype() + ':'"
                      "    + s.fileName() + ':' + s.decodedData().asText() + ';'; }"
                      "return out;"),
              "text/plain::hello;application/octet-stream:dir/a.bin:ABC;");
    // The iterator starts at section 1, so one step reaches 2. The index is the section's number
    // in the message, with the header block counted as 0.
    EXPECT_EQ(RunText("var i = new MimeMessage(text).sections(); i.next();"
                      "return i.section().index() == 2 && i.section().isAttachment();"),
              "true");
    // A fraction is cut off, so 1.7 means section 1. The length is 5 because the line break before
    // the boundary belongs to the boundary and not to "hello".
    EXPECT_EQ(RunText("var m = new MimeMessage(text); var s = m.sectionAt(1.7);"
                      "return s.contentType() == 'text/plain' && s.decodedData().length() == 5;"),
              "true");
    // The header block is reachable by number, never through the iterator.
    EXPECT_EQ(RunText("return new MimeMessage(text).sectionAt(0).contentType();"), "multipart/mixed");
    EXPECT_EQ(RunText("return new MimeMessage(text).isSimple();"), "false");
    EXPECT_EQ(RunText("return new MimeMessage('Subject: x\\r\\n\\r\\nbody').isSimple();"), "true");
}

TEST_F(MimeScript, DamagedDataIsToldAndForwardedMessagesAreAttachments) {
    // The dot is no base64 character: decoding passes over it, QUJD gives ABC and RA== gives D,
    // and the data is marked as damaged. The forwarded message stays one leaf, with its own header
    // as part of its text.
    Set("text", MakeString("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                           "\r\nQUJD.RA==\r\n"
                           "--b\r\nContent-Type: message/rfc822\r\n"
                           "Content-Disposition: attachment; filename=\"forwarded.eml\"\r\n\r\n"
                           "Subject: old\r\n\r\nold text\r\n--b--\r\n"));
    EXPECT_EQ(RunText("var out = ''; for (var i = new MimeMessage(text).sections(); !i.atEnd(); i.next()) {"
                      "  var s = i.section(); var d = s.decodedData(); out = out + s.fileName() + ':';"
                      "  if (s.isAttachment()) out = out + 'a'; if (d.isDamaged()) out = out + 'd';"
                      "  out = out + ':' + d.asText() + ';'; }"
                      "return out;"),
              ":d:ABCD;forwarded.eml:a:Subject: old\r\n\r\nold text;");
}

TEST_F(MimeScript, IteratorsEqualOnlyOverTheSameMessageObject) {
    Set("text", MakeString(kMessage));
    EXPECT_EQ(RunText("var m = new MimeMessage(text); var i = m.sections(); i.next(); i.next();"
                      "return i == m.sectionsEnd();"),
              "true");
    // Both ends stand at the same position of equal texts, yet differ because each belongs to its
    // own message object.
    EXPECT_EQ(RunText("var a = new MimeMessage(text); var b = new MimeMessage(text);"
                      "return a.sectionsEnd() == b.sectionsEnd();"),
              "false");
    // A copy of an iterator moves with it.
    EXPECT_EQ(RunText("var m = new MimeMessage(text); var i = m.sections(); var j = i; i.next();"
                      "return j.section().index();"),
              "2");
    // A message without leaves is at its end at once.
    EXPECT_EQ(RunText("var m = new MimeMessage('Content-Type: multipart/mixed; boundary=x\\r\\n\\r\\n--x--\\r\\n');"
                      "return m.sections() == m.sectionsEnd() && m.sections().atEnd();"),
              "true");
}

TEST_F(MimeScript, RangeAndEndErrors) {
    Set("text", MakeString(kMessage));
    // The valid numbers are 0 to 2. Cutting -0.5 down to a whole number first would turn it into a
    // valid 0, so the range must be checked on the number as given. 0/0 must also be refused by
    // sectionAt itself, with the same message.
    for (const char *bad : {"3", "-0.5", "0/0", "1e300"})
        EXPECT_NE(RunError(std::string("return new MimeMessage(text).sectionAt(") + bad + ");")
                      .find("has 3 sections"),
                  std::string::npos)
            << bad;
    EXPECT_NE(RunError("var m = new MimeMessage(text); return m.sectionsEnd().section();").find("at its end"),
              std::string::npos);
    // Comparing an iterator with a number raises an error instead of giving false.
    EXPECT_NE(RunError("return new MimeMessage(text).sections() == 1;").find("Type mismatch"), std::string::npos);
    EXPECT_NE(RunError("return new MimeMessage(12);").find("mimeencodeddata"), std::string::npos);
}

TEST_F(MimeScript, SavedIndexReopensAndIsChecked) {
    Set("text", MakeString(kMessage));
    EXPECT_EQ(RunText("var m = new MimeMessage(text); var again = new MimeMessage(text, m.indexText());"
                      "return again.sectionAt(2).decodedData().asText();"),
              "ABC");
    // The index describes a far longer message than these five bytes, so it must be refused before
    // it is used to read them.
    EXPECT_NE(RunError("return new MimeMessage('short', new MimeMessage(text).indexText());").find("does not fit"),
              std::string::npos);
}

// A message column's bytes as the database bridge hands them to scripts.
Datum ColumnValue(const Ptr<Buf> &column) { return MakeDatum<DatumMimeEncodedData>(column); }

TEST_F(MimeScript, RemoveSectionCopiesAndLeavesOtherValuesAlone) {
    const Ptr<Buf> column(new BufString(kMessage));
    const Datum data = ColumnValue(column);
    // Copying the value object itself (not the envelope) clones it.
    const Datum clone(data.Letter());
    Set("data", data);
    Set("clone", clone);
    Set("text", MakeString(kMessage));
    const std::string size = std::to_string(sizeof(kMessage) - 1);
    // The text part goes with the empty line, boundary line and part
    // header before it: 2 + 5 + 26 + 2 + 5 bytes.
    Set("shorter", MakeNumber(sizeof(kMessage) - 1 - 40));
    Set("size", MakeNumber(sizeof(kMessage) - 1));
    // The data is named before removeSection runs in the same call, yet the returned index has to
    // fit the shortened data. The message opened earlier still reads "hello" from the old bytes,
    // while in the new one the attachment has moved from number 2 to 1.
    EXPECT_EQ(RunText("var m = new MimeMessage(data); var index = m.indexText();"
                      "var after = new MimeMessage(data, data.removeSection(index, 1));"
                      "return data.length() == shorter && clone.length() == size"
                      "  && m.sectionAt(1).decodedData().asText() == 'hello'"
                      "  && after.sectionAt(1).decodedData().asText() == 'ABC';"),
              "true");
    // The removal must not write into the column's buffer, which the clone and the caller may
    // still be reading.
    EXPECT_EQ(column->View(), kMessage);
    EXPECT_EQ(std::string(clone.Letter().RawBuf()->View()), kMessage);
    // A bad number or a damaged index changes nothing.
    EXPECT_NE(RunError("return clone.removeSection(new MimeMessage(text).indexText(), -1);").find("section -1"),
              std::string::npos);
    // The section number 0 is in range here, so the error comes from the index: 99999 lies far
    // beyond the end of this message.
    EXPECT_NE(RunError("return clone.removeSection('1\\n1\\n\\n2\\n0\\n99999\\n', 0);").find("does not fit"),
              std::string::npos);
    EXPECT_EQ(RunText("return clone.length();"), size);
    EXPECT_EQ(RunText("return clone.headerText();"),
              "Subject: two parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"");
    EXPECT_EQ(RunText("return new MimeMessage(clone).sectionAt(0).contentType();"), "multipart/mixed");
}

TEST(MimeData, HeaderTextWindowsAndTables) {
    // Bare line feeds also end the header block, and the method is found whatever the case of its
    // name. Without an empty line the whole data counts as header.
    const Datum lf = MakeDatum<DatumMimeEncodedData>(Ptr<Buf>(new BufString("A: 1\n\nbody")));
    ExprFnArgList none("headerText", nullptr);
    EXPECT_EQ(lf.CallMethod("HEADERTEXT", none).Text(), "A: 1");
    const Datum all = MakeDatum<DatumMimeEncodedData>(Ptr<Buf>(new BufString("no empty line")));
    EXPECT_EQ(all.CallMethod("headerText", none).Text(), "no empty line");
    EXPECT_EQ(all.CallMethod("asText", none).Text(), "no empty line");

    const Ptr<Buf> source(new BufString("0123456789"));
    // Offset 2 and length 8 end exactly at the tenth and last byte, the longest window allowed
    // from there.
    BufSub window(source, 2, 8);
    EXPECT_EQ(window.View(), "23456789");
    EXPECT_THROW(window.SetRange(source, 2, 9), xmsg);
    // In 32 bits this offset plus 2 wraps round to 1, which would pass a check that only compares
    // the sum with the size.
    EXPECT_THROW(window.SetRange(source, 0xFFFFFFFFu, 2), xmsg);
    // A refused range leaves the window as it was.
    EXPECT_EQ(window.View(), "23456789");

    for (auto table : {MimeDataMethodTable(), MimeEncodedDataMethodTable(), MimeDecodedDataMethodTable(),
                       MimeSectionMethodTable(),
                       MimeIteratorMethodTable(), MimeMessageMethodTable()})
        EXPECT_EQ(TableOrderFault(table), "");
    EXPECT_EQ(TableOrderFault(CommonConstructorTable()), "");
}

TEST_F(MimeScript, MessageFromFile) {
    const std::string path = ::testing::TempDir() + "/velmor-mime-file.eml";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // script opens it. Binary mode keeps the line ends as written on every platform.
    std::ofstream(path, std::ios::binary) << kMessage;
    Set("path", MakeString(path));
    EXPECT_EQ(RunText("return new MimeMessageFromFile(path).sectionAt(1).decodedData().asText();"), "hello");
    Set("path", MakeString(path + ".missing"));
    EXPECT_NE(RunError("return new MimeMessageFromFile(path);").find("cannot open the file"), std::string::npos);
}

}  // namespace
