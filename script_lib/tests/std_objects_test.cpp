/*
 * Runs scripts that use the library's objects for expressions, function references, file contents
 * and folder walks, and checks the tables their names are found in. Most tests lay out files in a
 * temporary folder, hand the path to the script as a variable, and compare the text it returns.
 * One test also builds DatumFileImage directly, since sharing of memory can't be seen from a
 * script. The walk tests go through WalkNames, which turns a walk into one text so that order,
 * pattern and filter are checked together.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tests/temp_dir.h"
#include "script/builtin.h"
#include "script_lib/dir_walk.h"
#include "script_lib/std_builtins.h"
#include "script_lib/std_objects.h"
#include "script_lib/tests/run_script.h"

namespace {

using script_test::Eval;
using script_test::RunScript;

// Looks for a part of the text, so that a test need not repeat the "error: " prefix or the place
// an error names.
bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(BuiltinTablesTest, EveryTableIsSortedAndUnique) {
    EXPECT_EQ(TableOrderFault(StdFunctionTable()), "");
    // The table sizes are pinned, so adding or removing a built-in function or constructor means
    // changing the count here.
    EXPECT_EQ(StdFunctionTable().size(), 59u);
    EXPECT_EQ(TableOrderFault(StdConstructorTable()), "");
    EXPECT_EQ(StdConstructorTable().size(), 3u);
    EXPECT_EQ(TableOrderFault(CommonConstructorTable()), "");
    for (auto table : {ExprMethodTable(), FileImageMethodTable(), FuncMethodTable(), DirectoryIteratorMethodTable()})
        EXPECT_EQ(TableOrderFault(table), "");
    // These two names sort before and after the alphabetic names in the table, so the lookup has
    // to stop at either end and give null.
    EXPECT_EQ(FindFunctionEntry("AAAA", StdFunctionTable()), nullptr);
    EXPECT_EQ(FindFunctionEntry("zzzz", StdFunctionTable()), nullptr);
    EXPECT_NE(FindFunctionEntry("wraptext", StdFunctionTable()), nullptr);
}

TEST(CallingConventionTest, ArgumentErrors) {
    // Functions with a fixed number of arguments and those with optional ones word the count error
    // differently: Find names the one count it expects, Trim gives its range.
    EXPECT_TRUE(Contains(Eval("Find('a', 'b', 'c')"), "2 arguments expected, 3 given"));
    EXPECT_TRUE(Contains(Eval("Find(1, 'b')"), "argument 1 must be string, not number"));
    EXPECT_TRUE(Contains(Eval("Find('a', 2)"), "argument 2 must be string, not number"));
    EXPECT_TRUE(Contains(Eval("Trim('a', 'b', 'c')"), "1 to 2 arguments, got 3"));
    EXPECT_TRUE(Contains(Eval("new Expr('1').evaluate(1)"), "argument"));
    // An error leaves the target of the call unchanged, and a script can catch it.
    EXPECT_EQ(RunScript("var x = 'kept'; try { x = Length(5); } catch (e) { } return x;").Text(), "kept");
    EXPECT_EQ(Eval("MD5HEX('abc')"), "900150983cd24fb0d6963f7d28e17f72");  // names ignore case
}

TEST(StdObjectsTest, ExpressionObjects) {
    // The expression is built before x exists, so its names are looked up when Evaluate runs,
    // among the variables of the calling script: 21 * 2 is 42.
    EXPECT_EQ(RunScript("var e = new Expr('x * 2'); var x = 21; return e.Evaluate();").Text(), "42");
    // Evaluate sees the value of x at the time of the call, 5 and not 1. The method name ignores
    // case.
    EXPECT_EQ(RunScript("var e = new Expr('x * 2'); var x = 1; x = 5; return e.EVALUATE();").Text(), "10");
    // An unknown name is an error of Evaluate, while the bad syntax in the next check is already
    // refused by the constructor, with no Evaluate called.
    EXPECT_TRUE(Contains(Eval("new Expr('y + 1').Evaluate()"), "y"));
    EXPECT_TRUE(Contains(Eval("new Expr('1 +')"), "Syntax error"));
    EXPECT_TRUE(Contains(Eval("new Expr('1').Run()"), "Run"));
    // An expression that evaluates itself ends in the depth error.
    EXPECT_TRUE(Contains(RunScript("var e = new Expr('e.Evaluate()'); return e.Evaluate();").Text(), "nested"));
}

TEST(StdObjectsTest, FunctionReferences) {
    EXPECT_EQ(Eval("new Func('LENGTH').Call('abcd')"), "4");
    // The lookup ignores case, but Name gives back the spelling the reference was made with.
    EXPECT_EQ(Eval("new Func('LENGTH').Name()"), "LENGTH");
    // Functions defined in the script can be referred to as well as built-in ones, here too
    // without regard to case.
    EXPECT_EQ(RunScript("function Twice(n) { return n * 2; } return new Func('twice').Call(4);").Text(), "8");
    // An unknown function fails in the constructor; a wrong number of arguments shows up at Call.
    EXPECT_TRUE(Contains(Eval("new Func('NoSuchThing')"), "NoSuchThing"));
    EXPECT_TRUE(Contains(Eval("new Func('Length').Call()"), "argument"));
}

TEST(StdObjectsTest, FileImages) {
    TempDir dir;
    const std::string empty = dir.Write("empty", "");
    // The length is passed because the constructor from a plain literal would stop at the zero
    // byte and keep just the a.
    const std::string bytes = dir.Write("bytes", std::string("a\0b", 3));
    EXPECT_EQ(RunScript("var f = new FileImage(p); return f.Size();", "p=" + empty).Text(), "0");
    EXPECT_EQ(RunScript("return new FileImage(p).Contents();", "p=" + empty).Text(), "");
    EXPECT_EQ(RunScript("return new FileImage(p).Size();", "p=" + bytes).Text(), "3");
    auto contents = RunScript("return new FileImage(p).Contents();", "p=" + bytes);
    ASSERT_TRUE(contents.ok);
    EXPECT_EQ(contents.value.Text(), std::string("a\0b", 3));
    // Script strings carry their length, so the zero byte counts and the size is 3.
    EXPECT_EQ(contents.value.Text().size(), 3u);
    // The slash binds tighter than the plus, so the full path is joined first and then put behind
    // "p=".
    auto missing = RunScript("return new FileImage(p);", "p=" + dir / "missing");
    EXPECT_TRUE(Contains(missing.Text(), "cannot open the file")) << missing.Text();
    // A constructor failing as a method's object is no fault of the method.
    const std::string asObject = RunScript("return new FileImage(p).Size();", "p=" + dir / "missing").Text();
    // rfind with position 0 can match at the start of the text alone, which makes this a test for
    // a prefix. The error must name the constructor, not Size.
    EXPECT_EQ(asObject.rfind("error: Line 1: in new FileImage: cannot open", 0), 0u) << asObject;
    // A folder gets a different message from a missing file: the failure is in reading, not in
    // opening.
    EXPECT_TRUE(Contains(RunScript("return new FileImage(p);", "p=" + dir.path()).Text(), "cannot read"));

    // The bytes are shared, never copied, and an empty image has a data pointer.
    DatumFileImage image(empty);
    Ptr<Buf> buf = image.AsBuf();
    EXPECT_NE(buf->Data(), nullptr);
    EXPECT_EQ(buf->Length(), 0u);
    DatumFileImage full(bytes);
    // Equal addresses show that the buffer refers to the bytes the image holds; a copy with the
    // same content would lie elsewhere.
    EXPECT_EQ(full.RawBuf()->Data(), full.Image().Get());
}

// A trigger given a FIFO or a device must not hang its posting or fill
// memory; files of /proc say they hold 0 bytes and still have a text.
TEST(StdObjectsTest, SpecialFilesAreRefusedOrReadToTheirEnd) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    // Fatal, because without the pipe the rows below would meet a missing file instead of a
    // special one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One run: the code sees the path as p, and its text has to hold want. The last two rows are
    // Linux files under /proc that must be read by content, since the size reported for them says
    // nothing about their length.
    struct Case {
        const char *code;
        std::string path;
        const char *want;  // a text the outcome holds
    } cases[] = {
        {"return new FileImage(p).Size();", fifo, "not a regular file"},
        {"return new FileIn(p).ReadLine();", fifo, "cannot open the file for reading"},
        {"return new FileImage(p).Size();", "/dev/zero", "not a regular file"},
        {"return new FileIn(p).ReadLine();", "/dev/zero", "cannot open the file for reading"},
        {"return new MimeMessageFromFile(p);", fifo, "not a regular file"},
        {"return new MimeMessageFromFile(p);", "/dev/zero", "not a regular file"},
        {"return Find(new FileImage(p).Contents(), 'Name:') == 0;", "/proc/self/status", "true"},
        {"return Left(new FileIn(p).ReadLine(), 5);", "/proc/sys/kernel/ostype", "Linux"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Contains(RunScript(c.code, "p=" + c.path).Text(), c.want)) << c.code << " " << c.path;
}

// A zero byte would end the name the system sees early: "/etc/hostname"
// NUL ".private" would open /etc/hostname.
TEST(StdObjectsTest, PathsWithAZeroByteAreRefused) {
    TempDir dir;
    const std::string file = dir.Write("f", "From: a\r\n\r\nbody\n");
    dir.Write("f.ini", "[s]\nk=v\n");
    // A file holding a single zero byte, which the prelude reads to build its paths.
    const std::string nul = dir.Write("nul", std::string(1, '\0'));
    const std::string vars = "f=" + file + "&z=" + nul;
    // The zero byte comes from a file, as a script would get one.
    const std::string prelude = "var n = new FileImage(z).Contents(); var p = f + n + '.private'; var i = f + '.ini' + n;";
    // With the zero byte inside, p would look to a C call like the existing file f, and i like the
    // existing f.ini. Without the check most of these calls would therefore succeed on the shorter
    // name instead of failing.
    for (const char *code : {
             "return new FileImage(p).Size();",
             "return new FileIn(p).ReadLine();",
             "return new MimeMessageFromFile(p);",
             "return new DirectoryIterator(p + '/..', '*').Name();",
             "return IniReadText('s', 'k', 'none', i);",
             "return IniReadNumber('s', 'k', 1, i);",
             "return IniWrite('s', 'k', 'w', i);",
         })
        EXPECT_TRUE(Contains(RunScript(prelude + code, vars).Text(), "may not hold a zero byte")) << code;
    // The refused IniWrite must not have reached the file with the shortened name; the value is
    // still v and not w.
    EXPECT_EQ(dir.Read("f.ini"), "[s]\nk=v\n");
}

// ---------------------------------------------------------------- walks

std::string WalkNames(const std::string &code, const std::string &dir) {
    // The code text has to create the iterator, which is stored in the variable it; filter
    // expressions in the tests refer to that name. A comma follows each name, so an empty walk
    // gives an empty text, and a list ends with a comma.
    return RunScript("var names = ''; var it = " + code +
                   "; while (!it.AtEnd()) { names = names + it.Name() + ','; it.Next(); } return names;",
               "d=" + dir)
        .Text();
}

TEST(DirWalkTest, PatternsFiltersAndEnds) {
    TempDir dir;
    dir.Write("a.txt", "1");
    // The sizes differ on purpose: 1 byte, 5 bytes and none, so a filter on Size() > 2 leaves just
    // this file.
    dir.Write("B.TXT", "12345");
    dir.Write("README", "");
    std::filesystem::create_directory(dir / "sub");
    std::string noSlash = dir.path();
    // path() ends with a slash. Walks are tried with and without it, and Directory() must give the
    // form with the slash in both cases.
    noSlash.pop_back();

    // The pattern ignores case, while the order does not: capitals come before small letters.
    EXPECT_EQ(WalkNames("new DirectoryIterator(d, '*.txt')", dir.path()), "B.TXT,a.txt,");
    // The pattern *.* also matches names without a dot, such as README and sub.
    EXPECT_EQ(WalkNames("new DirectoryIterator(d, '*.*')", noSlash), "B.TXT,README,a.txt,sub,");
    EXPECT_EQ(WalkNames("new DirectoryIterator(d, '')", noSlash), "B.TXT,README,a.txt,sub,");
    EXPECT_EQ(WalkNames("new DirectoryIterator(d, '*', new Expr('it.Size() > 2'))", dir.path()), "B.TXT,");
    // The first entry is filtered too.
    EXPECT_EQ(WalkNames("new DirectoryIterator(d, '*', new Expr('not it.IsDirectory() and it.Name() <> \"B.TXT\"'))",
                        dir.path()),
              "README,a.txt,");
    EXPECT_EQ(RunScript("return new DirectoryIterator(d, '*').Directory();", "d=" + noSlash).Text(), dir.path());
    // A walk without a match starts at its end. Reading an entry there is an error, but Pattern
    // and Directory still answer.
    EXPECT_EQ(RunScript("var it = new DirectoryIterator(d, 'x*'); return it.AtEnd();", "d=" + dir.path()).Text(), "true");
    EXPECT_TRUE(Contains(RunScript("return new DirectoryIterator(d, 'x*').Name();", "d=" + dir.path()).Text(),
                         "directoryiterator: the walk is at its end"));
    EXPECT_EQ(RunScript("var it = new DirectoryIterator(d, 'x*'); it.AtEnd(); return it.Pattern() + it.Directory();",
                  "d=" + dir.path())
                  .Text(),
              "x*" + dir.path());
    // Next as the first call stands on the first entry; copies walk together.
    EXPECT_EQ(RunScript("var it = new DirectoryIterator(d, '*.txt'); it.Next(); return it.Name();", "d=" + dir.path()).Text(),
              "B.TXT");
    // AtEnd has already placed the walk on B.TXT, so Next moves on to a.txt; without it, as in the
    // check above, Next would just reach the first entry. The variable c refers to the same walk
    // and sees the move.
    EXPECT_EQ(RunScript("var it = new DirectoryIterator(d, '*.txt'); var c = it; it.AtEnd(); it.Next(); return c.Name();",
                  "d=" + dir.path())
                  .Text(),
              "a.txt");
    EXPECT_EQ(RunScript("var it = new DirectoryIterator(d, 'sub'); return it.IsDirectory() and not it.IsArchive();",
                  "d=" + dir.path())
                  .Text(),
              "true");
    EXPECT_EQ(RunScript("var it = new DirectoryIterator(d, 'README'); return it.ShortName() + ' ' + ToText(it.Size()) + "
                  "' ' + ToText(IsDateTime(it.LastWriteTime()) and IsDateTime(it.CreationTime()) and "
                  "IsDateTime(it.LastAccessTime()));",
                  "d=" + dir.path())
                  .Text(),
              "README 0 true");
    // A filter has to give a bool; the number 1 is not taken as true.
    EXPECT_TRUE(Contains(WalkNames("new DirectoryIterator(d, '*', new Expr('1'))", dir.path()), "bool"));
    // A missing folder is an empty walk and no error.
    EXPECT_EQ(WalkNames("new DirectoryIterator(d, '*')", dir / "missing"), "");
    EXPECT_TRUE(Contains(Eval("new DirectoryIterator('/', '*', 5)"), "must be expression"));
}

TEST(DirWalkTest, LoopsUnreadableFoldersAndManyFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir / "loop");
    // The link leads back to the folder that holds it, so the tree has no bottom; the depth limit
    // in the script is what ends the recursion.
    std::filesystem::create_directory_symlink(dir / "loop", dir / "loop/self");
    // Two links that point at each other resolve to nothing, yet both must be listed and counted
    // as entries.
    std::filesystem::create_symlink(dir / "a", dir / "b");
    std::filesystem::create_symlink(dir / "b", dir / "a");
    std::filesystem::create_directory(dir / "closed");
    dir.Write("closed/inside", "x");
    // Mode 0 keeps an ordinary user from listing the folder. The walk must pass it as empty
    // instead of failing.
    chmod((dir / "closed").c_str(), 0);
    for (int i = 0; i < 10000; ++i)
        std::ofstream(dir / ("f" + std::to_string(i)));

    // A recursive walk of the whole tree, as a script would write it.
    const std::string script = R"(
        function Walk(d, depth) {
            var n = 0;
            var it = new DirectoryIterator(d, '*');
            while (!it.AtEnd()) {
                n++;
                if (it.IsDirectory() and depth < 5)
                    n += Walk(d + '/' + it.Name(), depth + 1);
                it.Next();
            }
            return n;
        }
        return Walk(d, 0);)";
    auto out = RunScript(script, "d=" + dir.path());
    // Done before the ASSERT below, which may leave the test: the temporary folder can't be
    // emptied while this one is closed.
    chmod((dir / "closed").c_str(), 0700);
    ASSERT_TRUE(out.ok) << out.error;
    // 10,000 files, loop, closed, a, b, then loop/self at five levels; the
    // closed folder's one file is read only when running as root.
    const std::string count = out.value.Text();
    // 10000 files and 4 other entries make 10004 at the top. Walk then runs on loop at depths 1 to
    // 5 and finds one entry each time, which adds 5 and gives 10009.
    EXPECT_TRUE(count == "10009" || count == "10010") << count;
}

TEST(DirWalkTest, HugeFilesReportTheirExactSize) {
    TempDir dir;
    const std::string path = dir / "sparse";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length without writing makes a sparse file that takes almost no disk space. The
    // size is 5 * 2^30 + 1; cut to 32 bits it would read as 1073741825.
    ASSERT_EQ(::ftruncate(fd, 5368709121LL), 0);
    ::close(fd);
    // Compared inside the script, so the result does not depend on how a large number is written
    // as text.
    EXPECT_EQ(RunScript("return new DirectoryIterator(d, 'sparse').Size() == 5368709121;", "d=" + dir.path()).Text(),
              "true");
    EXPECT_TRUE(Contains(RunScript("return new FileImage(p);", "p=" + path).Text(), "more than"));
}

}  // namespace
