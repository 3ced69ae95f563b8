// Field maps, lists and the file reader driven from script text, as a
// trigger script uses them; iterators across changes run under ASan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/tests/temp_dir.h"
#include "script/builtin.h"
#include "script_lib/db_builtins.h"
#include "script_lib/db_objects.h"
#include "script_lib/field_map.h"
#include "script_lib/file_in.h"
#include "script_lib/list.h"
#include "script_lib/tests/run_script.h"

namespace {

using script_test::Eval;
using script_test::RunScript;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// A failed script also comes back as text, starting with "error", so results and failures are
// compared the same way.
std::string Script(const std::string &source) { return RunScript(source).Text(); }

// want "error" matches any failure, "error: x" a failure whose text holds x.
bool Matches(const std::string &got, const std::string &want) {
    // Up to 7 characters, "error" or "error: ", accept any failure. Longer texts are searched for
    // from position 7, anywhere in the result, because the message may carry a line number in
    // front. No ordinary result starting with "error" can be expected through this function.
    if (want.rfind("error", 0) == 0)
        return got.rfind("error", 0) == 0 && (want.size() <= 7 || Contains(got, want.substr(7)));
    return got == want;
}

// An empty answer from TableOrderFault means the table is in order; otherwise the text appears in
// the failure message.
TEST(CollectionTablesTest, EveryTableIsSortedAndUnique) {
    EXPECT_EQ(TableOrderFault(CommonFunctionTable()), "");
    EXPECT_EQ(TableOrderFault(CommonConstructorTable()), "");
    for (auto table : {FieldMapMethodTable(), FieldMapIteratorMethodTable(), FieldMethodTable(), ListMethodTable(),
                       ListIteratorMethodTable(), FileInMethodTable(), DbMethodTable(), QueryMethodTable(),
                       TransactionMethodTable(), DbInfoMethodTable(), DbTableBaseInfoMethodTable(),
                       DbTableInfoMethodTable(), DbIndexInfoMethodTable(), DbIndexFieldInfoMethodTable()})
        EXPECT_EQ(TableOrderFault(table), "");
    // The sizes are pinned, so adding or removing a method of these four types has to be matched
    // here.
    EXPECT_EQ(FieldMapMethodTable().size(), 15u);
    EXPECT_EQ(FieldMapIteratorMethodTable().size(), 8u);
    EXPECT_EQ(ListMethodTable().size(), 12u);
    EXPECT_EQ(ListIteratorMethodTable().size(), 7u);
}

// ---------------------------------------------------------------- field maps

TEST(FieldMapTest, EntriesInNameOrderIgnoringCase) {
    // Expects a map in the variable m and lists its entries in iteration order as name=value;
    // pairs. It is appended to each script that fills a map.
    const char *walk =
        "var out = ''; var i = m.Begin(); while (!i.AtEnd()) { out += i.Name() + '=' + ToText(i.Value()) + ';'; i.Next(); }"
        " return out;";
    EXPECT_EQ(Script(std::string("var m = new FieldMap(); m.Set('c', 3); m.Set('A', 1); m.Set('b', 2);") + walk),
              "A=1;b=2;c=3;");
    // '_' sorts after the letters, so a lower-case fold would put A_ first.
    EXPECT_EQ(Script(std::string("var m = new FieldMap(); m.Set('A_', 1); m.Set('a', 2); m.Set('AB', 3);") + walk),
              "a=2;AB=3;A_=1;");
    // A name in other case replaces the value and keeps the first spelling.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('Name', 1); m.Set('NAME', 2); return m.QueryText();"), "Name=2");
    // The blank becomes + and the & and = of the value are percent-encoded, so they cannot be
    // mistaken for the separators between names and pairs.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('a b', 'x&y=z'); return m.QueryText();"), "a+b=x%26y%3Dz");
}

TEST(FieldMapTest, MethodsAndErrors) {
    // Every row runs as a script of its own behind this prelude, so a row that removes or adds
    // entries does not affect the next one.
    const char *m = "var m = new FieldMap(); m.Set('a', 1); m.Set('b', 'two'); m.Set('c', true); ";
    // body goes behind the prelude and want follows the rules of Matches. The rows also pin that
    // Set answers the value, that Remove tells whether the entry existed, and that stepping past
    // either end leaves the iterator where it is.
    struct Case {
        const char *body;
        const char *want;
    } cases[] = {
        {"return m.Count();", "3"},
        {"return m.Set('d', 4);", "4"},
        {"return m.Get('B');", "two"},
        {"return m.Has('C');", "true"},
        {"return m.Has('x');", "false"},
        {"return m.Remove('a') && !m.Remove('a') && m.Count() == 2;", "true"},
        {"return m.Field('b').ValueTypeName();", "string"},
        {"return m.Find('x').AtEnd();", "true"},
        {"return m.Find('b') == m.Begin().Next();", "true"},
        {"return m.End().AtEnd();", "true"},
        {"return m.Get('x');", "error: in method Get: the field map has no entry x"},
        {"return m.Field('x');", "error: in method Field: the field map has no entry x"},
        {"return m.Begin() == 1;", "error"},
        {"return m.Get(1);", "error: argument 1 must be string, not number"},
        {"return new FieldMap().Begin().Value();", "error"},
        {"var i = new FieldMap().Begin(); return i.Next().AtEnd();", "true"},
        {"var i = m.Begin(); i.Previous(); return i.Name();", "a"},
        {"var i = m.End(); i.Previous(); return i.Name();", "c"},
    };
    for (const Case &c : cases) {
        const std::string got = Script(std::string(m) + c.body);
        EXPECT_TRUE(Matches(got, c.want)) << c.body << " gave " << got;
    }
    // The row above accepts any failure for this script; here the message must also name the
    // iterator's type.
    EXPECT_TRUE(Contains(Script("return new FieldMap().Begin().Value();"), "fieldmapiterator: there is no entry"));
}

// The sums fold several facts into one number. In the first script the assigned 5, the detached
// field's 5 and a count of 0 give 10. In the second the untouched 1 plus 2 entries times 10 gives
// 21, so the copy changed nothing and the shared variable did.
TEST(FieldMapTest, SharingCopiesAndFields) {
    // A field assigned changes the map; after Remove it keeps its last value.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('a', 1); var f = m.Field('a'); f.Assign(5);"
                  "var before = m.Get('a'); m.Remove('a'); return before + f.Value() + m.Count();"),
              "10");
    // Copy is independent of the copied map; another variable shares it.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('a', 1); var c = m.Copy(); c.Set('a', 2); c.Remove('a');"
                  "var s = m; s.Set('b', 3); return m.Get('a') + m.Count() * 10;"),
              "21");
    // Iterator copies share the position.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('a', 1); m.Set('b', 2); var i = m.Begin(); var j = i; j.Next();"
                  "return i.Name();"),
              "b");
    // A field can also be made without a map, and assigning may change its type, here from number
    // to string.
    EXPECT_EQ(Script("var f = new Field('n', 7); f.Assign('x'); return f.Name() + f.Value();"), "nx");
}

// In the first script the iterator stands on b, so Erase answers 2, the iterator moves to a, and
// two entries remain: "2a2".
TEST(FieldMapTest, IteratorsAcrossRemovals) {
    // Erase moves to the first entry.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('a', 1); m.Set('b', 2); m.Set('c', 3);"
                  "var i = m.Begin(); i.Next(); var v = i.Erase(); return ToText(v) + i.Name() + ToText(m.Count());"),
              "2a2");
    // An entry removed through the map, or erased through another iterator,
    // is refused; stepping goes on from where the iterator stood.
    const char *setup = "var m = new FieldMap(); m.Set('a', 1); m.Set('b', 2); m.Set('c', 3);"
                        "var i = m.Find('b'); ";
    // Both ways of removal must look the same to i. The second needs its own Find, because a plain
    // copy of i would share its position and move along with it.
    for (const char *remove : {"m.Remove('b');", "var j = m.Find('b'); j.Erase();"}) {
        // Each of these needs the entry itself, so all are refused once it is gone, including a
        // second Erase.
        for (const char *use : {"i.Value()", "i.Name()", "i.Assign(1)", "i.Erase()", "i.Field()"})
            EXPECT_TRUE(Contains(Script(std::string(setup) + remove + " return " + use + ";"), "there is no entry"))
                << remove << use;
        // The place of the removed b is remembered: the next entry is c and the previous one a, as
        // if b were still between them.
        EXPECT_EQ(Script(std::string(setup) + remove + " i.Next(); return i.Name();"), "c");
        EXPECT_EQ(Script(std::string(setup) + remove + " i.Previous(); return i.Name();"), "a");
        // Standing on a removed entry is not the end, so a loop that tests AtEnd goes on to the
        // remaining entries.
        EXPECT_EQ(Script(std::string(setup) + remove + " return i.AtEnd();"), "false");
    }
    // Erasing every entry through a loop starts over each time.
    EXPECT_EQ(Script("var m = new FieldMap(); m.Set('a', 1); m.Set('b', 2); var i = m.Begin(); var n = 0;"
                  "while (!i.AtEnd()) { i.Erase(); n++; } return n + m.Count();"),
              "2");
}

TEST(FieldMapTest, PostingNeedsAModeAndLocator) {
    // The posting mode is taken from the map's own PostMode entry, so a map without one is refused
    // before a mode can be judged.
    EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('a', 1); return m.PostRecord();"),
                         "no posting mode"));
    EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('PostMode', 'upsert'); return m.PostRecord();"),
                         "unknown posting mode: upsert"));
    // Three arguments are one more than the method takes.
    EXPECT_TRUE(Contains(Script("return new FieldMap().InsertRecord('a', 'b', 'c');"), "0 to 2 arguments"));
    // Locator texts beyond their limits are refused, never cut.
    EXPECT_TRUE(Contains(Script("return new FieldMap().InsertRecord('" + std::string(40, 'd') + "', 't');"),
                         "database name of a record is 40 bytes long; at most 32"));
    // The record key comes from the map's RK entry. 26 bytes is just one over the limit, which
    // pins the limit itself.
    EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('RK', '" + std::string(26, 'k') +
                             "'); return m.UpdateRecord('db', 't');"),
                         "record key of a record is 26 bytes long; at most 25"));
    // A value without bytes (a boolean) cannot be posted.
    EXPECT_TRUE(Contains(Script("var m = new FieldMap(); m.Set('a', true); return m.InsertRecord('db', 't');"),
                         "error"));
}

// ---------------------------------------------------------------- lists

TEST(ListTest, SplitToList) {
    // args is pasted into the constructor call. want is the number of items, a colon, and each
    // item followed by a bar, so empty items stay visible: "2:a||" is a and an empty item. An
    // empty text gives no items, while a delimiter at the end adds an empty one. Inside quotes a
    // doubled quote stands for one, and a quote left open runs to the end of the text. Delimiters
    // of no or two characters and a quote of two are refused.
    struct Case {
        const char *args;
        const char *want;
    } cases[] = {
        {"'a,b,,c'", "4:a|b||c|"},
        {"''", "0:"},
        {"'a,'", "2:a||"},
        {"'a;b', ';'", "2:a|b|"},
        {"'\"x,y\",z', ',', '\"'", "2:x,y|z|"},
        {"'\"say \"\"hi\"\"\",z', ',', '\"'", "2:say \"hi\"|z|"},
        {"'\"open,z', ',', '\"'", "1:open,z|"},
        {"'a,b', ',,'", "error"},
        {"'a,b', ''", "error"},
        {"'a,b', ',', '\"\"'", "error"},
    };
    for (const Case &c : cases) {
        const std::string got = Script(std::string("var l = new SplitList(") + c.args +
                                    "); var out = ToText(l.Count()) + ':'; var i = l.Begin();"
                                    "while (!i.AtEnd()) { out += i.Value() + '|'; i.Next(); } return out;");
        EXPECT_TRUE(Matches(got, c.want)) << c.args << " gave " << got;
    }
    // A NUL byte is an ordinary character.
    Ptr<DatumListBase> body = SplitToList(std::string_view("a\0b,c", 5), ",", "");
    // The test must stop here on a wrong size, since the next line reads the first item.
    ASSERT_EQ(body->items.size(), 2u);
    // The length is given because a string built from the bare literal would end at the NUL byte.
    EXPECT_EQ(body->items[0].Text(), std::string("a\0b", 3));
}

TEST(ListTest, MethodsAndErrors) {
    // The list is a, b, c: the PushFront at the end puts a before the two items already there.
    const char *l = "var l = new List(); l.PushBack('b'); l.PushBack('c'); l.PushFront('a'); ";
    // Each row starts from a fresh list. Indexes are cut toward zero before the range check, so
    // 2.7 reads item 2 and -0.5 reads item 0, while 3, -1, a huge number and a NaN are refused.
    // Erase moves the iterator to the first item, as for field maps; Insert puts the item in front
    // of the iterator, which stays on its own item or at the end.
    struct Case {
        const char *body;
        const char *want;
    } cases[] = {
        {"return l.Count();", "3"},
        {"return l.First() + l.Last();", "ac"},
        {"return l.Get(2.7);", "c"},
        {"return l.Get(-0.5);", "a"},
        {"return l.Get(3);", "error: index 3 is outside the list (the last index is 2)"},
        {"return l.Get(-1);", "error: index -1 is outside"},
        {"return l.Get(1e300);", "error: index 1e+300 is outside"},
        {"return l.Get(Sqrt(-1));", "error: index"},
        {"return new List().Get(0);", "error: index 0 is outside the list (the last index is -1)"},
        {"l.SetAt(1, 'x'); return l.Get(1);", "x"},
        {"return l.SetAt(1, 'x');", "x"},
        {"return l.PushBack(1);", "null"},
        {"var f = l.PopFront(); var b = l.PopBack(); return f + b + ToText(l.Count());", "ac1"},
        {"var e = new List(); e.PushBack(1); e.PopFront(); return e.PopFront();", "error"},
        {"return new List().First();", "error"},
        {"return new List().Begin().AtEnd();", "true"},
        {"return new List().Begin().Value();", "error"},
        {"var c = l.Copy(); c.PopBack(); return l.Count() * 10 + c.Count();", "32"},
        {"var s = l; s.PopBack(); return l.Count();", "2"},
        {"var i = l.Begin(); i.Next(); i.Erase(); return i.Value() + ToText(l.Count());", "a2"},
        {"var i = l.Begin(); var j = l.Begin(); i.Next(); var before = i == j; j.Next(); return ToText(before) + ' ' + ToText(j == i);", "false true"},
        {"return l.Begin() == new List().Begin();", "false"},
        {"return l.Begin() == 1;", "error"},
        {"var i = l.Begin(); i.Next(); i.Insert('z'); return i.Value() + l.Get(1);", "bz"},
        {"var i = l.End(); i.Insert('z'); return ToText(i.AtEnd()) + l.Last();", "truez"},
        {"var i = l.Begin(); i.Previous(); return i.Value();", "a"},
        {"var i = l.End(); i.Previous(); return i.Value();", "c"},
        {"var i = l.Begin(); i.Assign('q'); return l.First();", "q"},
    };
    // want is read by Matches, so the error rows need only a part of the message.
    for (const Case &c : cases) {
        const std::string got = Script(std::string(l) + c.body);
        EXPECT_TRUE(Matches(got, c.want)) << c.body << " gave " << got;
    }
}

TEST(ListTest, IteratorsAcrossChanges) {
    const char *l = "var l = new List(); l.PushBack('a'); l.PushBack('b'); l.PushBack('c');"
                    "var i = l.Begin(); i.Next(); ";  // on b
    // Changes at either end keep the element.
    EXPECT_EQ(Script(std::string(l) + "l.PushFront('x'); l.PushBack('y'); l.PopFront(); l.PopFront();"
                                   "return i.Value();"),
              "b");
    // Its element popped, or the list changed through another iterator: refused.
    for (const char *change : {"l.PopFront(); l.PopFront();", "l.PopBack(); l.PopBack();",
                               "var j = l.Begin(); j.Erase();", "var j = l.Begin(); j.Insert('n');"}) {
        // Stepping is refused here too, unlike on a field map: after a change through another
        // iterator i is refused even though b itself is still in the list.
        for (const char *use : {"i.Value()", "i.Assign(1)", "i.Erase()", "i.Next()", "i.Previous()", "i.Insert(1)"})
            EXPECT_TRUE(Contains(Script(std::string(l) + change + " return " + use + ";"), "no element at this position"))
                << change << use;
        // AtEnd still answers, and answers false. A loop over such an iterator therefore fails at
        // its next use instead of ending early as if it were done.
        EXPECT_EQ(Script(std::string(l) + change + " return i.AtEnd();"), "false") << change;
    }
    // The end stays valid.
    EXPECT_EQ(Script("var l = new List(); l.PushBack(1); var e = l.End(); var j = l.Begin(); j.Insert(0);"
                  "e.Previous(); return e.Value();"),
              "1");
    // The last element's iterator refuses after PopBack.
    EXPECT_TRUE(Contains(Script("var l = new List(); l.PushBack(1); l.PushBack(2); var i = l.Begin(); i.Next();"
                             "l.PopBack(); return i.Value();"),
                         "no element"));
}

// A map or list that would hold itself is never freed: the insertion is
// refused and changes nothing (the leak check of the sanitizer run sees any
// cycle that slips through).
TEST(CollectionCycleTest, AContainerNeverHoldsItself) {
    const std::string setup =
        "var m = new FieldMap(); var l = new List(); var n = new FieldMap(); var k = new List();"
        "m.Set('x', 1); l.PushBack(1);";
    const struct {
        const char *code;
        const char *want;  // "error: ..." or the value
    } cases[] = {
        {"m.Set('a', m);", "error: this map"},
        {"l.PushBack(l);", "error: this list"},
        {"l.PushFront(l);", "error: this list"},
        {"l.SetAt(0, l);", "error: this list"},
        {"l.Begin().Assign(l);", "error: this list"},
        {"l.End().Insert(l);", "error: this list"},
        {"m.Begin().Assign(m);", "error: this map"},
        {"m.Set('i', m.Begin());", "error: this map"},
        {"l.PushBack(l.Begin());", "error: this list"},
        {"m.Field('x').Assign(m);", "error: this field"},
        {"k.PushBack(m.Field('x')); m.Field('x').Assign(k);", "error: this field"},
        // Through others: m holds n holds l, so l may not take m.
        {"n.Set('l', l); m.Set('n', n); l.PushBack(m);", "error: this list"},
        {"k.PushBack(n); n.Set('k', k);", "error: this map"},
        // Sharing without a cycle stays allowed, the same body twice included.
        {"n.Set('l', l); n.Set('again', l); k.PushBack(n); k.PushBack(n); return k.Count();", "2"},
        {"m.Set('l', l); l.PushBack(n); return l.Count();", "2"},
    };
    for (const auto &c : cases) {
        const std::string got = Script(setup + c.code + " return m.Count() + l.Count();");
        if (std::string(c.want).rfind("error", 0) == 0)
            EXPECT_TRUE(Matches(got, c.want)) << c.code << " gave " << got;
        else
            EXPECT_EQ(Script(setup + c.code), c.want) << c.code;
    }
    // The refused insertion left the container as it was, and try catches it.
    EXPECT_EQ(Script(setup + "try { l.PushBack(l); } catch (e) {} return l.Count();"), "1");
    EXPECT_EQ(Script(setup + "try { m.Set('a', m); } catch (e) {} return m.Count();"), "1");
}

// ---------------------------------------------------------------- file reader

TEST(FileInTest, LinesAndEnd) {
    TempDir dir;
    // Each want describes three reads. AtEnd turns true only when a read runs into the end of the
    // file: after "b\n" it is still false and one more, empty read follows, while after a final
    // "b" without a line end it is true at once. A carriage return is dropped only in front of a
    // line feed.
    struct Case {
        const char *contents;
        const char *want;  // (line|atEnd) per read
    } cases[] = {
        {"a\nb\n", "a|false;b|false;|true;"},
        {"a\nb", "a|false;b|true;|true;"},
        {"", "|true;|true;|true;"},
        {"a\r\nb\r", "a|false;b\r|true;|true;"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.Write("f.txt", c.contents);
        // The loop counts its reads and ignores AtEnd, which shows that reading past the end gives
        // empty lines and no error.
        EXPECT_EQ(Script("var f = new FileIn('" + path +
                      "'); var out = ''; var n = 0;"
                      "while (n < 3) { var line = f.ReadLine(); out += line + '|' + ToText(f.AtEnd()) + ';'; n++; }"
                      "return out;"),
                  c.want)
            << c.contents;
    }
    const std::string path = dir.Write("e.txt", "");
    // Even an empty file is not at its end before the first read.
    EXPECT_EQ(Script("return new FileIn('" + path + "').AtEnd();"), "false");
    // Two variables, and a clone, read from one position.
    const std::string two = dir.Write("two.txt", "1\n2\n3\n");
    EXPECT_EQ(Script("var f = new FileIn('" + two + "'); var g = f; f.ReadLine(); return g.ReadLine() + g.Name();"),
              "2" + two);
}

TEST(FileInTest, OpenErrorsCreateNothing) {
    TempDir dir;
    const std::string missing = dir / "missing.txt";
    // The open happens in the constructor, so the failure comes before any read.
    EXPECT_TRUE(Contains(Script("return new FileIn('" + missing + "');"), "cannot open the file for reading: " + missing));
    // The failed open must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A directory is refused by the constructor as well, not at the first read.
    EXPECT_TRUE(Contains(Script("return new FileIn('" + dir.path() + "');"), "cannot open the file for reading"));
    EXPECT_TRUE(Contains(Script("return new FileIn('" + dir.Write("x", "") + "').ReadLine(1);"), "argument"));
}

// A file without line ends must not grow one line without bound.
TEST(FileInTest, ALineLongerThanTheBoundIsAReadError) {
    TempDir dir;
    const std::string path = dir.Write("long.txt", "12345678\n123456789\nx");
    DatumFileIn file(path, 8);
    EXPECT_EQ(file.ReadLine(), "12345678");
    try {
        file.ReadLine();
        ADD_FAILURE() << "a 9-byte line passed a bound of 8";
    } catch (const xmsg &e) {
        EXPECT_TRUE(Contains(e.what(), "longer than 8 bytes")) << e.what();
    }
}

}  // namespace
