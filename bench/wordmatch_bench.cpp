// One word-match expression of five terms (and, or, not, a phrase) matched
// against every line of a 1,000,000-line text file, beside the same test
// written as a grep pipeline over the same file, in the same run. Our side
// reads the file and calls the matcher once per line, parsing the
// expression each time as scripts do; grep runs in the C locale, whose
// case folding is the ASCII folding ours uses. Best of three on each side.
//
//   BENCH wordmatch lines_per_s <n>   BENCH wordmatch grep_lines_per_s <n>
//   BENCH wordmatch ratio_to_grep <r>   (our time over grep's)
//
// Then one phrase of 100,000 and one of 400,000 words, each parsed: the
// cost per word should not grow with the phrase.
//
//   BENCH wordmatch phrase_ns_per_word <n>   (at 400,000 words)
//   BENCH wordmatch phrase_growth <r>   (cost per word at 400,000 over 100,000; 1 is linear)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bench/best_of.h"
#include "script/word_match.h"

namespace {

constexpr int kLines = 1000000;
constexpr int kRounds = 3;
constexpr const char *kExpression = "alpha and (beta or gamma) not \"delta epsilon\"";
constexpr const char *kPipeline =
    "LC_ALL=C grep -i -E 'alpha' '%s' | LC_ALL=C grep -i -E 'beta|gamma' | "
    "LC_ALL=C grep -c -v -i -E 'delta epsilon'";

double Seconds(const std::function<void()> &work) { return BestSeconds(kRounds, work); }

// Lines of words drawn from a small vocabulary, the terms of the
// expression among them in mixed case, so every branch is taken.
void WriteText(const std::string &path) {
    static const char *const kWords[] = {
        "Alpha", "alpha", "BETA", "beta", "Gamma", "delta", "Delta", "epsilon", "EPSILON", "invoice",
        "paid", "record", "customer", "posting", "note", "trigger", "value", "order", "line", "table",
        "alphabet", "betamax", "key", "row", "text", "field", "query", "mail", "date", "name",
    };
    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(kWords)) - 1);
    std::uniform_int_distribution<int> count(4, 14);
    std::string text;
    text.reserve(size_t{kLines} * 70);
    for (int i = 0; i < kLines; ++i) {
        const int n = count(random);
        for (int w = 0; w < n; ++w) {
            if (w)
                text += ' ';
            text += kWords[word(random)];
        }
        text += '\n';
    }
    std::ofstream(path, std::ios::binary) << text;
}

// The whole file in one string sized from the file, as a program reading a
// file to scan it would (a string stream grows by copying, then copies the
// whole again into its result).
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

long OurCount(const std::string &path) {
    const std::string text = ReadAll(path);
    long matched = 0;
    size_t at = 0;
    while (at < text.size()) {
        const char *start = text.data() + at;
        const void *end = std::memchr(start, '\n', text.size() - at);
        const size_t length = end ? static_cast<size_t>(static_cast<const char *>(end) - start) : text.size() - at;
        if (StringExprMatcher::Match(kExpression, std::string_view(start, length)))
            ++matched;
        at += length + 1;
    }
    return matched;
}

long GrepCount(const std::string &path) {
    char command[1024];
    std::snprintf(command, sizeof command, kPipeline, path.c_str());
    FILE *pipe = ::popen(command, "r");
    if (!pipe) {
        std::perror("popen");
        std::exit(1);
    }
    long count = -1;
    if (std::fscanf(pipe, "%ld", &count) != 1)
        count = -1;
    ::pclose(pipe);
    return count;
}

// Seconds to parse a phrase of n words (Check parses every time; Match
// keeps the steps of the last expression).
double PhraseSeconds(int words) {
    std::string phrase;
    for (int i = 0; i < words; ++i)
        phrase += "word" + std::to_string(i % 100) + ' ';
    return Seconds([&] { StringExprMatcher::Check(phrase); });
}

}  // namespace

int main() {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("velmor-wordmatch-" + std::to_string(::getpid()) + ".txt")).string();
    WriteText(path);
    long ours = 0, theirs = 0;
    ReadAll(path);  // into the page cache before either side runs
    const double ourSeconds = Seconds([&] { ours = OurCount(path); });
    const double grepSeconds = Seconds([&] { theirs = GrepCount(path); });
    std::filesystem::remove(path);
    if (ours != theirs) {
        std::fprintf(stderr, "wordmatch bench: %ld lines matched, grep counted %ld\n", ours, theirs);
        return 1;
    }
    std::printf("BENCH wordmatch matched_lines %ld\n", ours);
    std::printf("BENCH wordmatch lines_per_s %.0f\n", kLines / ourSeconds);
    std::printf("BENCH wordmatch grep_lines_per_s %.0f\n", kLines / grepSeconds);
    std::printf("BENCH wordmatch ratio_to_grep %.2f\n", ourSeconds / grepSeconds);
    const double small = PhraseSeconds(100000) / 100000, large = PhraseSeconds(400000) / 400000;
    std::printf("BENCH wordmatch phrase_ns_per_word %.1f\n", large * 1e9);
    std::printf("BENCH wordmatch phrase_growth %.2f\n", large / small);
    return 0;
}
