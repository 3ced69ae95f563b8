// Lists every built-in function and constructor that no script text of the
// test suite calls. Script text is what the tests hand the interpreter: the
// string literals of the test sources, the script files beside them and
// the examples of the script guide (its examples run in a test).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_lib/common_builtins.h"
#include "script_lib/std_builtins.h"

namespace {

namespace fs = std::filesystem;

// Folds only the ASCII letters, so the result does not depend on the locale. The collected text
// and the table names both pass through it, because Called compares bytes exactly and IsNameChar
// knows no capitals.
std::string Lowered(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string, so
// it adds nothing to the searched text.
std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The contents of the string literals of a C++ source, raw ones included,
// each followed by a line end.
std::string StringLiterals(const std::string &source) {
    std::string out;
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        // Comments are passed over so that a quote inside one opens no literal. i stops on the
        // line end, and the loop's increment steps past it.
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            i = source.find('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (c == '\'' ) {
            // A character literal: skip it whole.
            const size_t end = source.find('\'', i + (source[i + 1] == '\\' ? 3 : 2));
            // The length limit tells a character literal from a lone apostrophe. '"' spans 2 and
            // '\'' spans 3; when the next quote is further away, only the apostrophe itself is
            // passed.
            if (end != std::string::npos && end - i <= 4)
                i = end;
            continue;
        }
        if (c != '"')
            continue;
        if (i > 0 && source[i - 1] == 'R') {
            const size_t open = source.find('(', i);
            if (open == std::string::npos)
                break;
            // A raw literal ends only at its own delimiter: for R"x(...)x" the text between the
            // quote and the parenthesis is x, so the search is for )x" and quotes inside do not
            // end it.
            const std::string close = ")" + source.substr(i + 1, open - i - 1) + "\"";
            const size_t end = source.find(close, open);
            if (end == std::string::npos)
                break;
            // The line end keeps neighbouring literals from joining into one name or call.
            out.append(source, open + 1, end - open - 1).push_back('\n');
            i = end + close.size() - 1;
            continue;
        }
        size_t j = i + 1;
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // literal. Escapes are copied as written, not decoded.
        for (; j < source.size() && source[j] != '"'; ++j)
            if (source[j] == '\\')
                ++j;
        out.append(source, i + 1, j - i - 1).push_back('\n');
        i = j;
    }
    return out;
}

std::string ScriptTextOfTheSuite() {
    std::string text;
    for (const auto &entry : fs::recursive_directory_iterator(VELMOR_SOURCE_DIR)) {
        const fs::path &path = entry.path();
        const std::string p = path.string();
        // The tests look at the whole path, so any path holding "/build" is left out, along with
        // the repository's own data.
        if (!entry.is_regular_file() || p.find("/build") != std::string::npos || p.find("/.git/") != std::string::npos)
            continue;
        const bool inTests = p.find("/tests/") != std::string::npos;
        // Test sources give only their literals, since a call in the C++ code itself is no script
        // call. Script files count whole, wherever they lie in the tree.
        if (inTests && path.extension() == ".cpp")
            text += StringLiterals(ReadFile(path));
        else if (path.extension() == ".vs")
            text += ReadFile(path);
    }
    text += ReadFile(fs::path(VELMOR_SOURCE_DIR) / "docs" / "script-language.md");
    return Lowered(text);
}

// Expects lowered text. The dot counts as part of a name so that m.length( is not taken for a call
// of length.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// name followed by "(" (blanks between allowed), not part of a longer name
// nor a method call; for a constructor, "new" and blanks before it.
bool Called(const std::string &text, const std::string &name, bool constructor) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if (end < text.size() && IsNameChar(text[end]))
            continue;
        if (at > 0 && IsNameChar(text[at - 1]))
            continue;
        if (constructor) {
            size_t b = at;
            while (b > 0 && text[b - 1] == ' ')
                --b;
            // For "renew stringmatcher(1)" the three characters before the blanks are "new", but
            // the "e" in front of them rules the match out. No parenthesis is required, as a
            // constructor may be written without one.
            if (b != at && b >= 3 && text.compare(b - 3, 3, "new") == 0 && (b == 3 || !IsNameChar(text[b - 4])))
                return true;
            continue;
        }
        size_t k = end;
        while (k < text.size() && text[k] == ' ')
            ++k;
        if (k < text.size() && text[k] == '(')
            return true;
    }
    return false;
}

TEST(BuiltinCalls, EveryBuiltinIsCalledFromScriptText) {
    const std::string text = ScriptTextOfTheSuite();
    std::vector<std::string> uncalled;
    // Collects all the missing names first, so one failure message lists them together.
    const auto check = [&](std::span<const FunctionEntry> table, bool constructor) {
        for (const FunctionEntry &e : table)
            if (!Called(text, Lowered(e.name), constructor))
                uncalled.push_back(std::string(constructor ? "new " : "") + e.name);
    };
    check(VdbFunctionTable(), false);
    check(CommonFunctionTable(), false);
    check(StdFunctionTable(), false);
    check(CommonConstructorTable(), true);
    check(StdConstructorTable(), true);
    std::string list;
    for (const std::string &name : uncalled)
        list += " " + name;
    EXPECT_TRUE(uncalled.empty()) << "built-ins no script text of the tests calls:" << list;
}

TEST(BuiltinCalls, TheCheckSeesCallsAndOnlyCalls) {
    EXPECT_TRUE(Called("return length(\"a\");", "length", false));
    EXPECT_TRUE(Called("x = length (s)", "length", false));
    EXPECT_FALSE(Called("lengths(s) + m.length(s) + length", "length", false));
    EXPECT_TRUE(Called("var m = new  stringmatcher(\"a\")", "stringmatcher", true));
    EXPECT_FALSE(Called("renew stringmatcher(1); stringmatcher(1)", "stringmatcher", true));
    // The escaped quote stays in the first literal, the quote character opens none, the raw
    // literal keeps its inner quotes, and the commented text is dropped.
    EXPECT_EQ(StringLiterals("f(\"a\\\"b\"); g('\"'); R\"x(raw \"q\")x\" // \"no\"\n"), "a\\\"b\nraw \"q\"\n");
}

}  // namespace
