// Field references in trigger SQL: each becomes a bound '?' with the
// row's value in its own type; what cannot be resolved vanishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/field_value.h"
#include "posting/fire_triggers.h"

namespace {

// The order of the fields matters: $field(2) must give Qty, and $field(8) must miss because the
// row holds seven fields. Note and Empty are both NULL but of different types, one text and one
// integer, which the tests expect to expand differently.
FieldValueList SampleRow() {
    FieldValueList row;
    auto add = [&](Ptr<FieldValueBase> v) { row.Append(v); };
    add(Ptr<FieldValueBase>(new FieldString(Field("Name", sqltype::VarChar, 40, nullptr), "O'Brien")));
    add(Ptr<FieldValueBase>(new FieldInteger(Field("Qty", sqltype::Integer, 4, nullptr), int32_t(7))));
    add(Ptr<FieldValueBase>(new FieldString(Field("Note", sqltype::VarChar, 40, nullptr), nullptr)));
    add(Ptr<FieldValueBase>(new FieldInteger(Field("Empty", sqltype::Integer, 4, nullptr), nullptr)));
    DATE_STRUCT d{2024, 1, 5};
    add(Ptr<FieldValueBase>(new FieldDate(Field("Day", sqltype::Date, 6, nullptr), d)));
    add(Ptr<FieldValueBase>(new FieldString(Field("Amount", sqltype::Numeric, 10, nullptr), "12.50")));
    // The name is 31 letters long, the longest a reference can spell, so the length checks at the
    // end of the table test can resolve it.
    add(Ptr<FieldValueBase>(
        new FieldString(Field(std::string(31, 'L').c_str(), sqltype::VarChar, 10, nullptr), "long31")));
    return row;
}

struct Case {
    const char *text;
    const char *sql;
    std::vector<std::string> values;  // the bound values' names
};

TEST(ExpandFieldReferences, Table) {
    const FieldValueList row = SampleRow();
    const std::string l31(31, 'L'), l32(32, 'L');
    // Where a reference vanishes, the text around it stays: $field(0) and $field(8) leave their
    // two blanks, giving "x =  ". Without parentheses the word goes together with the blank after
    // it, so "x = $field Name" becomes "x = Name".
    const Case cases[] = {
        {"WHERE a = $field(Name)", "WHERE a = ?", {"Name"}},
        {"WHERE a = $FIELD ( name ) AND b = $field(2)", "WHERE a = ? AND b = ?", {"Name", "Qty"}},
        {"x = $field(Missing) + 1", "x =  + 1", {}},
        {"x = $field(0) $field(8)", "x =  ", {}},
        {"x = $field Name", "x = Name", {}},
        {"$field", "", {}},
        {"a $field(Note) b $field(Empty)", "a ? b NULL", {"Note"}},
        {"$field(Day), $field(Amount)", "?, ?", {"Day", "Amount"}},
        {"a plain text", "a plain text", {}},
    };
    for (const Case &c : cases) {
        const ExpandedSql e = ExpandFieldReferences(c.text, row);
        EXPECT_EQ(e.sql, c.sql) << c.text;
        // This must stop the test on a mismatch, because the loop below indexes e.parameters by
        // the expected count.
        ASSERT_EQ(e.parameters.size(), c.values.size()) << c.text;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(e.parameters[i]->GetField().Name(), c.values[i]) << c.text;
    }

    // A 31-character name is read whole; of a 32-character name the first
    // 31 are the name (here a field of the row) and the rest stays text.
    EXPECT_EQ(ExpandFieldReferences("$field(" + l31 + ")", row).sql, "?");
    // The name ends after 31 letters and resolves to '?'. The 32nd letter and the parenthesis are
    // then copied as text, giving "?L)".
    EXPECT_EQ(ExpandFieldReferences("$field(" + l32 + ")", row).sql, "?L)");
}

TEST(ExpandFieldReferences, ValuesKeepTheirTypeAndBytes) {
    const FieldValueList row = SampleRow();
    const ExpandedSql e = ExpandFieldReferences("$field(Name) $field(Qty) $field(Note) $field(Amount)", row);
    ASSERT_EQ(e.parameters.size(), 4u);
    EXPECT_EQ(FieldValueText(*e.parameters[0]), "O'Brien") << "a quote stays inside one value";
    EXPECT_EQ(e.parameters[1]->GetField().SqlType(), sqltype::Integer);
    EXPECT_EQ(FieldValueText(*e.parameters[1]), "7");
    EXPECT_FALSE(e.parameters[2]->IsNull()) << "a NULL text is bound as the empty text";
    EXPECT_EQ(FieldValueText(*e.parameters[2]), "");
    // The amount is held as text, yet its field is Numeric, and that type must reach the
    // parameter.
    EXPECT_EQ(e.parameters[3]->GetField().SqlType(), sqltype::Numeric);
}

}  // namespace
