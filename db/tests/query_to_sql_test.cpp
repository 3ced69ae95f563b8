/*
 * Runs whole queries through QueryToSql and compares the exact text that comes back, then checks
 * its building blocks by themselves. After WHERE, a comparison with an empty literal turns into a
 * bracketed condition that takes NULL into account. Line breaks between tokens are folded, and a
 * stray apostrophe inside a literal is doubled. Many cases pin where these steps must keep out:
 * literals, double-quoted names and comments hold text that looks like an operator or a quote but
 * must come through as it was.
 */
#include "db/query_to_sql.h"

#include <gtest/gtest.h>

namespace {
// The apostrophe cases separate data from delimiters. In 'O'Brien' the second apostrophe has a
// letter after it and is doubled, while in 'x'||'y' the one before | closes its literal. In a='x
// =''' OR b='' the inner pair is an escaped apostrophe and the next one closes the literal, so b
// alone is rewritten.
TEST(QueryToSql, Rewrites) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        // No condition keyword: only folding and apostrophes.
        {"SELECT * FROM t", "SELECT * FROM t"},
        {"SELECT *\nFROM t", "SELECT * FROM t"},
        {"\nSELECT a,\r\n\tb FROM t", "SELECT a, b FROM t"},
        {"SELECT a FROM t x=''", "SELECT a FROM t x=''"},  // before WHERE nothing is rewritten
        // The eight forms.
        {"SELECT * FROM t WHERE x=''", "SELECT * FROM t WHERE ( x = '' OR x IS NULL )"},
        {"SELECT * FROM t WHERE x =''", "SELECT * FROM t WHERE ( x = '' OR x IS NULL )"},
        {"SELECT * FROM t WHERE x= ''", "SELECT * FROM t WHERE ( x = '' OR x IS NULL )"},
        {"SELECT * FROM t WHERE x = ''", "SELECT * FROM t WHERE ( x = '' OR x IS NULL )"},
        {"SELECT * FROM t WHERE x<>''", "SELECT * FROM t WHERE ( x <> '' AND x IS NOT NULL )"},
        {"SELECT * FROM t WHERE x <>''", "SELECT * FROM t WHERE ( x <> '' AND x IS NOT NULL )"},
        {"SELECT * FROM t WHERE x<> ''", "SELECT * FROM t WHERE ( x <> '' AND x IS NOT NULL )"},
        {"select * from t where x <> '' and y=1", "select * from t where ( x <> '' AND x IS NOT NULL ) and y=1"},
        // An operand holding the marker gets only the NULL test.
        {"SELECT * FROM t WHERE CAST(n)=''", "SELECT * FROM t WHERE ( CAST(n) IS NULL )"},
        // Longer operators and brackets stay.
        {"SELECT * FROM t WHERE a>=''", "SELECT * FROM t WHERE a>=''"},
        {"SELECT * FROM t WHERE (a='')", "SELECT * FROM t WHERE (a='')"},
        {"SELECT * FROM t WHERE a >= ''", "SELECT * FROM t WHERE a >= ''"},
        // Apostrophes.
        {"SELECT * FROM t WHERE n='O'Brien'", "SELECT * FROM t WHERE n='O''Brien'"},
        {"SELECT * FROM t WHERE n='O''Brien'", "SELECT * FROM t WHERE n='O''Brien'"},
        {"SELECT * FROM t WHERE a<'b'", "SELECT * FROM t WHERE a<'b'"},
        {"SELECT 'x'||'y' FROM t WHERE a='x';", "SELECT 'x'||'y' FROM t WHERE a='x';"},
        // Literals keep what they hold.
        {"SELECT * FROM t WHERE a='one\ntwo'", "SELECT * FROM t WHERE a='one\ntwo'"},
        {"SELECT * FROM t WHERE a='x =''' OR b=''", "SELECT * FROM t WHERE a='x =''' OR ( b = '' OR b IS NULL )"},
        {"SELECT * FROM t WHERE a='it''s  here'", "SELECT * FROM t WHERE a='it''s  here'"},
        // A double-quoted name is one token and never rewritten.
        {"SELECT * FROM \"O'Brien\"", "SELECT * FROM \"O'Brien\""},
        {"SELECT * FROM \"First  Name\"\nWHERE \"a b\"=''", "SELECT * FROM \"First  Name\" WHERE ( \"a b\" = '' OR \"a b\" IS NULL )"},
        {"SELECT \"it's\", 'it's' FROM \"x\"\"y\"", "SELECT \"it's\", 'it''s' FROM \"x\"\"y\""},
        {"SELECT * FROM t WHERE a='say \"hi' OR b=''", "SELECT * FROM t WHERE a='say \"hi' OR ( b = '' OR b IS NULL )"},
        {"SELECT \"--x\" FROM t", "SELECT \"--x\" FROM t"},
        // A comment ends at its line: the next line is never swallowed.
        {"SELECT a -- the key\nFROM t", "SELECT a -- the key\nFROM t"},
        {"SELECT a--x=''\nFROM t WHERE b='' -- don't\n AND c=1", "SELECT a --x=''\nFROM t WHERE ( b = '' OR b IS NULL ) -- don't\nAND c=1"},
        {"SELECT '--' FROM t", "SELECT '--' FROM t"},
        {"SELECT 1 -- last", "SELECT 1 -- last"},
        {"", ""},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // input tells which query failed.
    for (const Case &c : cases)
        EXPECT_EQ(QueryToSql(c.in), c.out) << c.in;
}

// The two forms are each other's negation: "empty or NULL" joins with OR, "not empty and not NULL"
// with AND. The operand is written twice, once for each half.
TEST(QueryToSql, Parts) {
    EXPECT_EQ(BuildOperandCondition("x", OperandForm::Equal), "( x = '' OR x IS NULL )");
    EXPECT_EQ(BuildOperandCondition("x", OperandForm::NotEqual), "( x <> '' AND x IS NOT NULL )");
    EXPECT_TRUE(HasConditionMarker("cast(x)"));
    // With true the line break leaves nothing behind, as the leading break of "\nSELECT a" needs
    // in the table above.
    EXPECT_EQ(NormalizeSeparator("\n", true), "");
    EXPECT_EQ(NormalizeSeparator("\r\n", false), " ");
    // Blanks are not squeezed into one: space, tab, space gives two spaces.
    EXPECT_EQ(NormalizeSeparator(" \t ", false), "  ");
}
}  // namespace
