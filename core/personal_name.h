// Splitting a person's name written as one text into title, given names
// and last name, in the natural order ("Dr. John Smith") or last name first
// with a comma ("Smith, John").
#pragma once

#include <set>
#include <string>

#include "core/string_less.h"

struct PersonalName {
    std::string title;
    std::string givenNames;
    std::string lastName;
};

using TitleSet = std::set<std::string, StringILess>;

// Splits name at blanks, tabs and commas. One word is taken as given names,
// exactly as passed; a comma puts the last name before it; otherwise the
// last word is the last name, and a first word found in titles (ignoring
// case) is the title.
PersonalName SplitPersonalName(const std::string &name, const TitleSet &titles);

// The process-wide title set, filled with the default title word when it
// is empty; the result is a copy. The set is not locked: one thread uses it.
TitleSet DefaultTitleSet();
// Empties the process-wide title set.
void ClearTitleSet();

// "Title: <title>; Given names: <given names>; Last name: <last name>".
std::string FormatPersonalName(const PersonalName &name);
