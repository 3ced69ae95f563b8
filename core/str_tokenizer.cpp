#include "core/str_tokenizer.h"

#include <cstring>

namespace {

bool InSet(const char *set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The end of the run of characters from pos on that stop at any byte of
// stops (or at the terminator).
const char *SpanUntil(const char *pos, const char *stops) { return pos + std::strcspn(pos, stops); }

}  // namespace

StrTokenizer::StrTokenizer(const char *text, const char *separators) {
    const char *pos = text;
    std::string token, run;
    while (pos != nullptr && *pos != '\0') {
        pos = NextToken(pos, separators, token, run);
        separators_.push_back(run);
        if (token.empty())
            break;
        tokens_.push_back(token);
    }
}

const char *StrTokenizer::NextToken(const char *pos, const char *separators, std::string &token,
                                    std::string &run) {
    run.clear();
    token.clear();
    if (pos == nullptr)
        return nullptr;
    if (separators == nullptr)
        separators = "";
    const char *p = pos;
    while (InSet(separators, *p))
        ++p;
    run.assign(pos, p);
    const char *end = SpanUntil(p, separators);
    token.assign(p, end);
    return *end == '\0' ? nullptr : end;
}

const char *ReadDelimitedField(std::string &field, const char *pos, char delimiter, char quote) {
    field.clear();
    if (pos == nullptr)
        return nullptr;
    // Outside quotes a part ends at the delimiter or a quote, inside quotes
    // only at a quote. The stop sets are locals: readers on several threads
    // share nothing.
    char outside[3] = {};
    int k = 0;
    if (delimiter != '\0')
        outside[k++] = delimiter;
    if (quote != '\0')
        outside[k++] = quote;
    const char inside[2] = {quote, '\0'};
    const char *p = pos;
    while (*p != '\0' && *p != delimiter) {
        if (*p != quote) {
            const char *end = SpanUntil(p, outside);
            field.append(p, end);
            p = end;
            continue;
        }
        ++p;  // opening quote
        for (;;) {
            const char *end = SpanUntil(p, inside);
            field.append(p, end);
            p = end;
            if (*p == '\0')
                return nullptr;  // never closed: the rest of the text is the field
            ++p;                 // closing quote
            if (*p != quote)
                break;
            field.push_back(quote);  // a doubled quote stands for one
            ++p;
        }
    }
    return *p == delimiter && *p != '\0' ? p + 1 : nullptr;
}
