// The built-in reference of docs/script-language.md against the tables:
// every name a script can call is documented, nothing documented is
// missing, every entry has an example, and every example marked "gives"
// gives what it says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script_lib/db_builtins.h"
#include "script_lib/db_objects.h"
#include "script_lib/dir_walk.h"
#include "script_lib/field_map.h"
#include "script_lib/file_in.h"
#include "script_lib/list.h"
#include "script_lib/std_builtins.h"
#include "script_lib/std_objects.h"
#include "script_lib/tests/run_script.h"
#include "tests/support/fixed_clock.h"

namespace {

// Checks the script guide's reference section against the method and function tables, and runs its
// examples. ReadReference() parses the guide into this structure, collecting names by section,
// entries that lack an example, and pairs of expression and expected result. One test compares the
// names with the tables in both directions; the other evaluates each collected expression as a
// script. Names are folded to upper case on both sides, so a difference in case alone is no
// mismatch.
struct Reference {
    // Section ("Functions", "Constructors", "Methods of `x`") to names.
    std::map<std::string, std::set<std::string>> names;
    // Holds the full heading line of each such entry, so a failure shows which one to complete.
    std::vector<std::string> entriesWithoutExample;
    std::vector<std::pair<std::string, std::string>> examples;  // expression, result
};

std::string Folded(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may have.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Reads the guide line by line, keeping the current section and entry as state. Level 2 headings
// switch the reference on or off, level 3 headings name a section, and level 4 headings open an
// entry that then waits for its example.
Reference ReadReference() {
    std::ifstream in(VELMOR_DOCS_DIR "/script-language.md");
    EXPECT_TRUE(in) << VELMOR_DOCS_DIR "/script-language.md";
    Reference ref;
    std::string line, section, entry;
    // entryHasExample starts as true because no entry is open yet.
    bool inReference = false, entryHasExample = true;
    // Matches a name between an opening backtick and a parenthesis, with an optional "new " or dot
    // before it: `new Query(` gives Query and `.Get(` gives Get.
    const std::regex signature(R"(`(?:new )?\.?([A-Za-z_][A-Za-z0-9_]*)\()");
    // Has to run before each new heading is handled, since only then is it known that the previous
    // entry got no example.
    auto closeEntry = [&] {
        if (!entry.empty() && !entryHasExample)
            ref.entriesWithoutExample.push_back(entry);
        entry.clear();
        entryHasExample = true;
    };
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            closeEntry();
            // Any other level 2 heading ends the reference, so text after it is ignored.
            inReference = line == "## Built-in functions and objects";
            continue;
        }
        if (!inReference)
            continue;
        if (line.rfind("### ", 0) == 0) {
            closeEntry();
            section = line.substr(4);
        } else if (line.rfind("#### ", 0) == 0) {
            closeEntry();
            entry = line;
            entryHasExample = false;
            // One heading may show several signatures, and each name found is recorded.
            for (std::sregex_iterator it(line.begin(), line.end(), signature), end; it != end; ++it)
                ref.names[section].insert(Folded((*it)[1]));
        } else if (line.rfind("Example: `", 0) == 0) {
            // Any example line satisfies the entry, but only one of the "gives" form is collected
            // to be run.
            entryHasExample = true;
            // The opening "Example: `" is 10 characters long and "` gives `" is 9. For "Example:
            // `1+1` gives `2`" the position is 13 and the line has 24 characters, so the
            // expression takes 13 - 10 = 3 and the result 24 - 13 - 10 = 1.
            const size_t gives = line.find("` gives `");
            if (gives != std::string::npos && line.back() == '`')
                ref.examples.emplace_back(line.substr(10, gives - 10),
                                          line.substr(gives + 9, line.size() - gives - 10));
        }
    }
    // No heading follows the last entry, so it is closed here.
    closeEntry();
    return ref;
}

template <class Entry>
std::set<std::string> TableNames(std::span<const Entry> table) {
    std::set<std::string> names;
    for (const Entry &e : table)
        names.insert(Folded(e.name));
    return names;
}

TEST(ReferenceDocTest, EveryBuiltinIsDocumentedAndNothingElse) {
    const Reference ref = ReadReference();
    std::set<std::string> functions = TableNames(StdFunctionTable());
    functions.merge(TableNames(CommonFunctionTable()));
    // Comparing whole sets catches both an undocumented function and a documented one that does
    // not exist. A missing section makes at() throw, which also fails the test.
    EXPECT_EQ(ref.names.at("Functions"), functions);
    std::set<std::string> constructors = TableNames(StdConstructorTable());
    constructors.merge(TableNames(CommonConstructorTable()));
    EXPECT_EQ(ref.names.at("Constructors"), constructors);
    // Pairs each type name, as used in the section heading, with its method table. A new script
    // type needs a line here as well as a section in the guide.
    const std::pair<const char *, std::span<const MethodEntry>> classes[] = {
        {DatumExpr::StaticTypeName(), ExprMethodTable()},
        {DatumFileImage::StaticTypeName(), FileImageMethodTable()},
        {DatumFunc::StaticTypeName(), FuncMethodTable()},
        {DatumDirectoryIterator::StaticTypeName(), DirectoryIteratorMethodTable()},
        {DatumDb::StaticTypeName(), DbMethodTable()},
        {DatumQuery::StaticTypeName(), QueryMethodTable()},
        {DatumTransaction::StaticTypeName(), TransactionMethodTable()},
        {DatumDbInfo::StaticTypeName(), DbInfoMethodTable()},
        {DatumDbIndexInfo::StaticTypeName(), DbIndexInfoMethodTable()},
        {DatumDbIndexFieldInfo::StaticTypeName(), DbIndexFieldInfoMethodTable()},
        {DatumFieldMap::StaticTypeName(), FieldMapMethodTable()},
        {DatumFieldMapIterator::StaticTypeName(), FieldMapIteratorMethodTable()},
        {DatumField::StaticTypeName(), FieldMethodTable()},
        {DatumList::StaticTypeName(), ListMethodTable()},
        {DatumListIterator::StaticTypeName(), ListIteratorMethodTable()},
        {DatumFileIn::StaticTypeName(), FileInMethodTable()},
    };
    // A table entry answers its own methods and those of the table and view entry.
    std::set<std::string> tableInfo = TableNames(DbTableInfoMethodTable());
    tableInfo.merge(TableNames(DbTableBaseInfoMethodTable()));
    // Stops the test with a clear message before at() could throw for a missing section.
    ASSERT_TRUE(ref.names.count("Methods of `dbtableinfo`"));
    EXPECT_EQ(ref.names.at("Methods of `dbtableinfo`"), tableInfo);
    for (const auto &[type, table] : classes) {
        const std::string section = std::string("Methods of `") + type + "`";
        ASSERT_TRUE(ref.names.count(section)) << section;
        EXPECT_EQ(ref.names.at(section), TableNames(table)) << section;
    }
    // The 3 stands for Functions, Constructors and the dbtableinfo section, which are checked
    // outside the list. With 16 listed types that makes 19, and a section for an unlisted type
    // breaks the count.
    EXPECT_EQ(ref.names.size(), 3 + std::size(classes));
    // The message after << is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(ref.entriesWithoutExample.empty()) << ref.entriesWithoutExample.front();
}

TEST(ReferenceDocTest, ExamplesGiveWhatTheySay) {
    // Stays in scope for the whole test, so the examples run while the clock is fixed.
    velmor_test::FixedClock clock;
    const Reference ref = ReadReference();
    EXPECT_GT(ref.examples.size(), 40u);  // the examples were found at all
    // A script that fails yields a text beginning with "error: ", so the mismatch shows the reason
    // next to the expression.
    for (const auto &[expression, expected] : ref.examples)
        EXPECT_EQ(script_test::RunScript("return " + expression + ";").Text(), expected) << expression;
}

}  // namespace
