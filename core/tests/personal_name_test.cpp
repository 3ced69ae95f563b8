/*
 * Checks how a full name is split into title, given names and last name, and how the three parts
 * are printed with labels. Splitting takes the title set as an argument, so the table uses its
 * own. The default set is process-wide state, and the test that touches it clears it before and
 * after.
 */
#include "core/personal_name.h"

#include <gtest/gtest.h>

namespace {
struct NameCase {
    const char *text;
    const char *title, *givenNames, *lastName;
};
}  // namespace

TEST(PersonalNameTest, SplitsNaturalAndCommaOrder) {
    const TitleSet titles = {"Dr.", "Prof"};
    // The first comma ends the last name; later ones only separate given names, so "Berg, Anna,
    // Maria" gives "Anna Maria". Without a comma the last word is the last name, unless it is the
    // only word left. Titles match in either case but are returned as typed: "dR." stays "dR.".
    const NameCase cases[] = {
        {"Smith", "", "Smith", ""},
        {"  Smith\t", "", "  Smith\t", ""},  // one word: the text as passed
        {"Smith, John", "", "John", "Smith"},
        {"Smith,John", "", "John", "Smith"},
        {"John Smith", "", "John", "Smith"},
        {"Dr. Smith", "Dr.", "Smith", ""},  // a title and one name: no last name
        {"Dr. John Paul Smith", "Dr.", "John Paul", "Smith"},
        {"dR. John Smith", "dR.", "John", "Smith"},
        {"PROF\tAnna   Maria  Berg", "PROF", "Anna Maria", "Berg"},
        {"Doctor John Smith", "", "Doctor John", "Smith"},
        {"Van der Berg, Anna Maria", "", "Anna Maria", "Van der Berg"},
        {"Dr. Smith, John", "", "John", "Dr. Smith"},  // the comma form knows no titles
        {"Berg, Anna, Maria", "", "Anna Maria", "Berg"},
        {"Anna Maria Berg,", "", "", "Anna Maria Berg"},
        {", Anna Maria Berg", "", "Anna Maria Berg", ""},
        {"", "", "", ""},
        {" ,\t, ", "", "", ""},
    };
    for (const NameCase &c : cases) {
        const PersonalName name = SplitPersonalName(c.text, titles);
        EXPECT_EQ(name.title, c.title) << '"' << c.text << '"';
        EXPECT_EQ(name.givenNames, c.givenNames) << '"' << c.text << '"';
        EXPECT_EQ(name.lastName, c.lastName) << '"' << c.text << '"';
    }
}

TEST(PersonalNameTest, DefaultTitleSetHoldsItsWordUntilCleared) {
    // Cleared first so that the result does not depend on which tests ran earlier in the process.
    ClearTitleSet();
    TitleSet titles = DefaultTitleSet();
    EXPECT_EQ(titles, TitleSet{"Dr."});
    titles.insert("Prof");  // a copy: the process-wide set is unchanged
    EXPECT_EQ(DefaultTitleSet().size(), 1u);
    EXPECT_EQ(SplitPersonalName("dr. Anna Berg", DefaultTitleSet()).title, "dr.");
    ClearTitleSet();
    EXPECT_EQ(DefaultTitleSet().size(), 1u);  // filled again on the next call
    ClearTitleSet();
}

TEST(PersonalNameTest, FormatLabelsTheThreeParts) {
    EXPECT_EQ(FormatPersonalName({"Dr.", "Anna Maria", "Van der Berg"}),
              "Title: Dr.; Given names: Anna Maria; Last name: Van der Berg");
    // Empty parts keep their labels and separators, so the layout is the same for an empty name.
    EXPECT_EQ(FormatPersonalName({}), "Title: ; Given names: ; Last name: ");
}
