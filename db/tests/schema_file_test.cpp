// Schema files read into the schema model, and the tokenizer beneath.
#include <gtest/gtest.h>

#include <sstream>

#include "db/db_info.h"
#include "db/tokenizer.h"

namespace {

// A failed read shows only in the returned schema's schemaRead, not as an exception or a flag
// here, so a test must check the state before it trusts the tables.
DbInfo Read(const std::string &text) {
    std::istringstream in(text);
    DbInfo schema;
    DbInfo::ReadSchema(in, schema);
    return schema;
}

// Both steps throw on a mismatch: at() when the index is past the end, the reference cast when the
// entry is a view. A wrong schema thus fails the test instead of reading a wrong object.
const TableInfo &TableAt(const DbInfo &s, size_t i) { return dynamic_cast<const TableInfo &>(*s.tables.at(i)); }

TEST(Tokenizer, CommentsCountAsNothingOutsideTokens) {
    Tokenizer t("a {note} b{x}c {one}{two} d", " ");
    EXPECT_EQ(t.Next(), "a");
    // Token returns the separators in front of the word with it. The blank before {note} and the
    // one after it both stay when the comment drops out, hence two blanks; Next gives the bare
    // word.
    EXPECT_EQ(t.Token(), "  b{x}c") << "a comment inside a token is part of it";
    EXPECT_EQ(t.Token(), " {two}") << "the character after a comment's close starts a token";
    // More looks ahead without consuming: the Next that follows returns the same "d", and the one
    // after that finds the end and returns "".
    EXPECT_EQ(t.More(), "d");
    EXPECT_EQ(t.Next(), "d");
    EXPECT_EQ(t.Next(), "");
    Tokenizer keep("a {b} c", " ");
    keep.SetSkipComments(false);
    EXPECT_EQ(keep.Next(), "a");
    EXPECT_EQ(keep.Token(), " {b}");
}

TEST(Tokenizer, RawTextKeepsSeparatorsAndLinesAreCounted) {
    Tokenizer t("one\n\n  two {a\ncomment}\tthree", " \t\n");
    EXPECT_EQ(t.Next(), "one");
    EXPECT_EQ(t.Line(), 1);
    // Two newlines passed on the way to "two" take the count from 1 to 3. The newline inside the
    // comment then makes it 4, although the comment's text is gone from the token.
    EXPECT_EQ(t.Token(), "\n\n  two");
    EXPECT_EQ(t.Line(), 3);
    EXPECT_EQ(t.Token(), " \tthree") << "the comment leaves no trace";
    EXPECT_EQ(t.Line(), 4);
}

TEST(SchemaFile, TablesFieldsIndexesViewsAndRecords) {
    // Keywords appear in upper, lower and mixed case here, and all are accepted.
    const DbInfo s = Read(
        "SCHEMA My  Shop\n"
        "Table Customers\n"
        "  field RK RecordKey 99\n"
        "  field Name varchar 40\n"
        "  field Notes text\n"
        "  field Code char 10abc\n"
        "  index unique ByKey RK\n"
        "  INDEX ByName Name DESC, City asc, Code\n"
        "view Cities Name City\n"
        "  select Name,\n\tCity\r\n  from Customers\n"
        "record Table=Customers&Name=A+{b}  end\n"
        "record end\n"
        "record Table=Customers&Name=" + std::string(1000, 'x') + " end\n");
    ASSERT_EQ(s.schemaRead.state, SchemaReadOutcome::State::Complete) << s.schemaRead.Describe();
    EXPECT_EQ(s.name, "My  Shop");
    ASSERT_EQ(s.tables.size(), 2u);
    const TableInfo &t = TableAt(s, 0);
    EXPECT_EQ(t.name, "Customers");
    EXPECT_EQ(t.Kind(), TableBaseInfo::kTable);
    ASSERT_EQ(t.fields.size(), 4u);
    EXPECT_EQ(t.fields[0]->SqlType(), 1) << "the record-key type is 15 characters, whatever follows";
    EXPECT_EQ(t.fields[0]->Size(), 15);
    EXPECT_EQ(t.fields[1]->SqlType(), sqltype::VarChar);
    EXPECT_EQ(t.fields[1]->Size(), 40);
    EXPECT_EQ(t.fields[2]->SqlType(), sqltype::LongVarChar);
    EXPECT_EQ(t.fields[2]->Size(), 0) << "no size";
    EXPECT_EQ(t.fields[3]->Size(), 10) << "digits up to the first non-digit";
    ASSERT_EQ(t.indexes.size(), 2u);
    EXPECT_EQ(t.indexes[0].nonUnique, 0);
    EXPECT_EQ(t.indexes[1].nonUnique, 1);
    ASSERT_EQ(t.indexes[1].columns.size(), 3u);
    // "Name DESC" turns the flag off, "City asc" leaves it on. City is no field of Customers, yet
    // the read completes: index columns are not matched against the table's fields.
    EXPECT_FALSE(t.indexes[1].columns[0].ascending);
    EXPECT_TRUE(t.indexes[1].columns[1].ascending);
    EXPECT_EQ(t.indexes[1].columns[2].name, "Code");
    const auto &v = dynamic_cast<const ViewInfo &>(*s.tables[1]);
    EXPECT_EQ(v.Kind(), TableBaseInfo::kView);
    ASSERT_EQ(v.fields.size(), 2u);
    EXPECT_EQ(v.fields[1]->Name(), "City");
    // White space in a view's text is flattened: newline and tab before City leave one blank, CR
    // LF and two blanks before "from" leave two.
    EXPECT_EQ(v.definition, "select Name, City  from Customers");
    ASSERT_EQ(s.records.size(), 2u) << "an empty record is dropped";
    EXPECT_EQ(s.records[0].text, "Table=Customers&Name=A+{b}") << "comment characters stay inside a record";
    // "Table=Customers&Name=" is 21 characters, so nothing of the long value is cut. In the record
    // before it, the two blanks ahead of "end" are not part of the text.
    EXPECT_EQ(s.records[1].text.size(), 1000u + 21);
    EXPECT_TRUE(s.SchemaProblem().empty());
}

// One text with the outcome it must give. Lines count from 1, and an empty token means that the
// text ran out where more was needed.
struct BadFile {
    const char *text;
    SchemaReadOutcome::State state;
    int line;
    const char *token;
};

TEST(SchemaFile, FilesThatStopEarlyNameTheLineAndToken) {
    using S = SchemaReadOutcome::State;
    const BadFile cases[] = {
        {"table A field x integer", S::NoHeader, 1, "table"},
        {"", S::NoHeader, 1, ""},
        {"schema s\ntable A\n  field x integer\n  colum y integer\n", S::Stopped, 4, "colum"},
        {"schema s\ntable A\n  field x integr\n", S::Stopped, 3, "integr"},
        {"schema s\ntable A\n  field x varchar -5\n", S::Stopped, 3, "-5"},
        {"schema s\ntable A\n  field x varchar 40\n  field", S::Stopped, 4, ""},
        {"schema s\ntable A\n  field x\n", S::Stopped, 4, ""},
        {"schema s\ntable A\ntable B field y integer", S::Stopped, 3, "table"},
        {"schema s\ntable A field x integer\nview V a b\n", S::Stopped, 4, ""},
        {"schema s\ntable A field x integer index I\n", S::Stopped, 3, ""},
        {"schema s\ntable A field x integer\nrecord Table=A&x=1\n", S::Stopped, 3, "record"},
        // Names the engines would refuse or take for another: each stops
        // at the name's own line.
        {"schema s\ntable A field x integer\n\ntable a field y integer\n", S::Stopped, 4, "a"},
        {"schema s\ntable A field x integer\n  field X integer\n", S::Stopped, 3, "X"},
        {"schema s\ntable A field x integer index I x\ntable B field y integer\n index i y\n", S::Stopped, 4, "i"},
        {"schema s\ntable A field x integer index A x\n", S::Stopped, 2, "A"},
        {"schema s\ntable A field x integer index I x\ntable B field y integer index b y\n", S::Stopped, 3, "b"},
        {"schema s\ntable A field x integer\nview A select x from A\n", S::Stopped, 3, "A"},
        {"schema s\ntable A field x integer index I x\nview i select x from A\n", S::Stopped, 3, "i"},
        {"schema s\ntable A\x01 field x integer\n", S::Stopped, 2, "A\x01"},
        {"schema s\ntable A field x integer\nview V a\x7f select x from A\n", S::Stopped, 3, "a\x7f"},
    };
    for (const BadFile &c : cases) {
        DbInfo s;
        // A name set beforehand lets the header case below show that a refused file changes
        // nothing.
        s.name = "before";
        std::istringstream in(c.text);
        DbInfo::ReadSchema(in, s);
        EXPECT_EQ(s.schemaRead.state, c.state) << c.text;
        EXPECT_EQ(s.schemaRead.line, c.line) << c.text;
        EXPECT_EQ(s.schemaRead.token, c.token) << c.text;
        // A stopped read must also surface through SchemaProblem, so a caller that asks only for
        // that text still learns of it.
        EXPECT_FALSE(s.SchemaProblem().empty()) << c.text;
        EXPECT_NE(s.schemaRead.Describe().find("line " + std::to_string(c.line)), std::string::npos)
            << s.schemaRead.Describe();
        if (c.state == S::NoHeader) {
            EXPECT_EQ(s.name, "before") << "a file without header leaves the schema as it was";
            EXPECT_TRUE(s.tables.empty());
        }
    }
    // SchemaProblem covers more than reading errors: a header with nothing after it gets a message
    // of its own.
    EXPECT_EQ(Read("schema only").SchemaProblem(), "the schema names no table");
    // A zero byte and a name past the catalogue buffers are refused, not cut.
    const std::string withZero = std::string("schema s\ntable A field x") + '\0' + "y integer\n";
    // 128 bytes is one too many; the last check of this test accepts 127. The text with the zero
    // byte cannot stand in the table above, because a const char * would end at that byte.
    const std::string tooLong = "schema s\ntable A field " + std::string(128, 'f') + " integer\n";
    for (const std::string &text : {withZero, tooLong}) {
        const DbInfo s = Read(text);
        EXPECT_EQ(s.schemaRead.state, S::Stopped);
        EXPECT_EQ(s.schemaRead.line, 2);
        EXPECT_NE(s.schemaRead.reason.find("the name of a field"), std::string::npos) << s.schemaRead.reason;
    }
    EXPECT_TRUE(Read("schema s\ntable A field " + std::string(127, 'f') + " integer\n").schemaRead.Complete());
}

// Reading and length checking are separate: the read completes whatever the lengths, and
// LongNameProblem compares the names later with limits given as table bytes first, field bytes
// second.
TEST(SchemaFile, NamesLongerThanTheEngineKeepsAreNamedWithTheirLine) {
    const std::string name80(80, 't');
    const DbInfo s = Read("schema s\ntable A field x integer\n{ a comment }\ntable " + name80 +
                          "\n  field " + std::string(64, 'c') + " integer index I x\n");
    ASSERT_TRUE(s.schemaRead.Complete()) << s.schemaRead.Describe();
    EXPECT_EQ(s.LongNameProblem({}), "") << "no limit reported";
    // The limits are inclusive: 80 and 64 are exactly the lengths of the two names.
    EXPECT_EQ(s.LongNameProblem({80, 64}), "");
    const std::string table = s.LongNameProblem({63, 63});
    EXPECT_EQ(table.rfind("line 4: the table name " + name80 + " has 80 bytes", 0), 0u) << table;
    EXPECT_NE(table.find("at most 63"), std::string::npos) << table;
    const std::string column = s.LongNameProblem({80, 63});
    EXPECT_EQ(column.rfind("line 5: the field name ", 0), 0u) << column;
    EXPECT_NE(column.find("(of " + name80 + ")"), std::string::npos) << column;
}

}  // namespace
