// The message corpus of tests/mime_corpus against the expected sections
// that Python's email package gave (make_corpus.py there), and removal of
// every section of every message.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/buf.h"
#include "mime/inbound_message.h"
#include "platform/xmsg.h"

namespace {

struct Expected {
    int kind;
    long long start;
    long long length;  // -1: not compared (containers)
    int encoding;
    std::string contentType;
    std::string fileName;
    std::string decoded;
    bool hasDecoded;
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FromHex(const std::string &hex) {
    if (hex == "-" || hex == "=")
        return std::string();
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::map<std::string, std::vector<Expected>> LoadExpected() {
    std::map<std::string, std::vector<Expected>> all;
    std::ifstream in(std::string(VELMOR_MIME_CORPUS) + "/expected.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        if (f.size() != 8)
            continue;
        all[f[0]].push_back({std::stoi(f[1]), std::stoll(f[2]), std::stoll(f[3]), std::stoi(f[4]), f[5],
                             FromHex(f[6]), FromHex(f[7]), f[7] != "-"});
    }
    return all;
}

bool SameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Where our index differs from Python's view on purpose, the expected rows
// of the message are replaced here, each with the reason.
void ApplyOwnRules(const std::string &name, std::vector<Expected> &rows) {
    if (name == "empty_first_line.eml") {
        // A message without header lines is all body, the empty first line
        // included; Python drops that line as the end of an empty header.
        rows[1].start = 0;
        rows[1].length += 2;
        rows[1].decoded = "\r\n" + rows[1].decoded;
    } else if (name == "unclosed.eml") {
        // A multipart that is never closed keeps its last part open to the
        // end of the input, the final line end included; Python strips the
        // last line end as if a boundary followed.
        rows.back().length += 2;
        rows.back().decoded += "\r\n";
    } else if (name == "cut_part_header.eml") {
        // An unterminated quoted parameter runs to the end of the field
        // without its opening quote; Python keeps the quote in the value.
        rows.back().fileName = "half";
    }
}

class MimeCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(MimeCorpus, SectionsAndDecodedLeavesMatchTheIndependentParse) {
    static const auto expected = LoadExpected();
    const std::string name = GetParam();
    ASSERT_TRUE(expected.count(name)) << name << " is missing from expected.tsv";
    std::vector<Expected> rows = expected.at(name);
    ApplyOwnRules(name, rows);
    const Ptr<Buf> bytes(new BufString(ReadFile(std::string(VELMOR_MIME_CORPUS) + "/" + name)));
    InboundMimeMessage message(bytes);
    ASSERT_EQ(message.SectionCount(), rows.size()) << name << "\n" << message.Index().WriteText();
    for (size_t i = 0; i < rows.size(); ++i) {
        const MimeSection &s = message.GetSection(static_cast<int64_t>(i));
        const Expected &e = rows[i];
        SCOPED_TRACE(name + " section " + std::to_string(i));
        EXPECT_EQ(s.kind, e.kind);
        EXPECT_EQ(s.start, e.start);
        if (e.length >= 0) {
            EXPECT_EQ(s.length, e.length);
        }
        EXPECT_EQ(s.encoding, e.encoding);
        // Content types are compared ignoring case: Python lower-cases them.
        EXPECT_TRUE(SameNoCase(s.contentType, e.contentType)) << s.contentType << " / " << e.contentType;
        EXPECT_EQ(s.fileName, e.fileName);
        if (s.IsLeaf() && e.hasDecoded) {
            EXPECT_EQ(message.DecodeSection(static_cast<int64_t>(i))->View(), e.decoded);
        }
    }
}

// The decoded bytes of the leaves that have any, leaving out one section.
std::vector<std::string> NonEmptyLeaves(const InboundMimeMessage &message, size_t skip = SIZE_MAX) {
    std::vector<std::string> leaves;
    for (size_t i = 0; i < message.SectionCount(); ++i) {
        if (i == skip || !message.GetSection(static_cast<int64_t>(i)).IsLeaf())
            continue;
        const std::string bytes(message.DecodeSection(static_cast<int64_t>(i))->View());
        if (!bytes.empty())
            leaves.push_back(bytes);
    }
    return leaves;
}

// Removing any one section leaves a message whose other sections decode to
// the same bytes as before.
TEST_P(MimeCorpus, RemovingEachSectionKeepsTheOthers) {
    const std::string name = GetParam();
    const std::string original = ReadFile(std::string(VELMOR_MIME_CORPUS) + "/" + name);
    const Ptr<Buf> bytes(new BufString(original));
    InboundMimeMessage message(bytes);
    const std::string indexText = message.Index().WriteText();
    for (size_t i = 0; i < message.SectionCount(); ++i) {
        SCOPED_TRACE(name + " removing section " + std::to_string(i));
        std::string image = original;
        uint32_t length = static_cast<uint32_t>(image.size());
        std::string text = indexText;
        if (message.GetSection(static_cast<int64_t>(i)).kind == 1) {
            EXPECT_THROW(RemoveMimeSection(text, image.data(), length, static_cast<int64_t>(i)), xmsg);
            EXPECT_EQ(image, original);
            EXPECT_EQ(text, indexText);
            continue;
        }
        RemoveMimeSection(text, image.data(), length, static_cast<int64_t>(i));
        image.resize(length);
        const Ptr<Buf> shorter(new BufString(image));
        InboundMimeMessage after(shorter, text);
        ASSERT_EQ(after.SectionCount(), message.SectionCount() - 1);
        for (size_t j = 0, k = 0; j < message.SectionCount(); ++j) {
            if (j == i)
                continue;
            EXPECT_EQ(after.GetSection(static_cast<int64_t>(k)).contentType,
                      message.GetSection(static_cast<int64_t>(j)).contentType);
            if (message.GetSection(static_cast<int64_t>(j)).IsLeaf()) {
                EXPECT_EQ(after.DecodeSection(static_cast<int64_t>(k))->View(),
                          message.DecodeSection(static_cast<int64_t>(j))->View());
            }
            ++k;
        }
        // A part cut from a multipart message takes its boundary line and
        // header with it: parsed afresh, the rest gives the other contents.
        // Not so for the data part of an AppleDouble multipart: the gap
        // before it holds the multipart's opening and its hidden header
        // part, so its close delimiter stays behind as text.
        const MimeSection &removed = message.GetSection(static_cast<int64_t>(i));
        if (!message.Index().Boundary().empty() && removed.IsLeaf() && removed.encoding != 4 &&
            name != "appledouble.eml") {
            EXPECT_EQ(NonEmptyLeaves(InboundMimeMessage(shorter)), NonEmptyLeaves(message, i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MimeCorpus,
    ::testing::Values("alt_in_mixed.eml", "appledouble.eml", "b64_stray.eml", "boundary_absent.eml", "cut_header.eml",
                      "cut_part_header.eml", "dash_space.eml", "digest.eml", "digest_typed.eml", "empty.eml",
                      "empty_first_line.eml", "empty_part.eml", "encoded_boundary.eml", "encoded_words.eml",
                      "forwarded_attachment.eml", "garbage.bin", "lf_only.eml", "lf_part_in_crlf.eml", "mixed.eml",
                      "mixed_eol_multipart.eml", "mixed_eol_text.eml", "no_boundary_param.eml", "params.eml",
                      "plain.eml", "qp_b64.eml", "rfc2231.eml", "rfc822.eml", "unclosed.eml", "uuencode.eml",
                      "uuencode_first.eml"),
    [](const ::testing::TestParamInfo<std::string> &info) {
        std::string id = info.param;
        for (char &c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return id;
    });

}  // namespace
