#include "core/personal_name.h"

#include <cstddef>
#include <deque>

#include "core/str_tokenizer.h"

namespace {

constexpr const char *kSeparators = " \t,";
constexpr char kComma = ',';
// Joins the words of each part in the comma form and in the natural form.
constexpr const char *kJoin = " ";
constexpr const char *kDefaultTitle = "Dr.";
constexpr const char *kTitleLabel = "Title: ";
constexpr const char *kGivenNamesLabel = "; Given names: ";
constexpr const char *kLastNameLabel = "; Last name: ";

TitleSet &Titles() {
    static TitleSet titles;
    return titles;
}

// Tokens [from, to) joined with kJoin.
std::string Join(const std::deque<std::string> &tokens, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from)
            out += kJoin;
        out += tokens[i];
    }
    return out;
}

bool HoldsComma(const std::string &run) { return run.find(kComma) != std::string::npos; }

}  // namespace

PersonalName SplitPersonalName(const std::string &name, const TitleSet &titles) {
    PersonalName out;
    const StrTokenizer split(name.c_str(), kSeparators);
    const std::deque<std::string> &tokens = split.Tokens();
    const std::deque<std::string> &runs = split.Separators();
    const std::size_t n = tokens.size();
    if (n == 0)
        return out;
    if (n == 1) {
        out.givenNames = name;
        return out;
    }
    // A comma puts the last name first; titles are not looked for then.
    // With two words only the run between them counts; with more, the
    // first run that holds one (it stands in front of token c).
    std::size_t c = runs.size();
    if (n == 2) {
        if (HoldsComma(runs[1]))
            c = 1;
    } else {
        c = 0;
        while (c < runs.size() && !HoldsComma(runs[c]))
            ++c;
    }
    if (c < runs.size()) {
        out.lastName = Join(tokens, 0, c);
        out.givenNames = Join(tokens, c, n);
        return out;
    }
    const bool titled = titles.count(tokens[0]) != 0;
    if (n == 2 && titled) {
        out.title = tokens[0];
        out.givenNames = tokens[1];
        return out;
    }
    out.title = titled ? tokens[0] : std::string();
    out.givenNames = Join(tokens, titled ? 1 : 0, n - 1);
    out.lastName = tokens[n - 1];
    return out;
}

TitleSet DefaultTitleSet() {
    TitleSet &titles = Titles();
    if (titles.empty())
        titles.insert(kDefaultTitle);
    return titles;
}

void ClearTitleSet() { Titles().clear(); }

std::string FormatPersonalName(const PersonalName &name) {
    return kTitleLabel + name.title + kGivenNamesLabel + name.givenNames + kLastNameLabel + name.lastName;
}
