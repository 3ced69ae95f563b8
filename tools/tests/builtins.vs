// Run by the test vscript_builtins: what a trigger writer writes, through
// the script runner itself. Returns "ok" or the first check that failed.
function Check(what, got, expected) {
    if (got != expected)
        throw what + ": got " + ToText(got) + ", expected " + ToText(expected);
    return true;
}

Check("Md5Hex", Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
Check("scrambled text", UnscrambleText(ScrambleText(greeting)), greeting);
Check("date text", ToText(MakeDateTime("25.12.2013 10:30 PM")), "2013-12-25 22:30:00");
Check("date sum", ToText(MakeDateTime(2013, 7, 5, 10) + 1.5), "2013-07-05 11:30:00");
Check("wrap", WrapText("the quick brown fox", 10, "", "|"), "the quick|brown fox|");
Check("pattern", RegexReplace("a1b22c333", "[0-9]+", "#"), "a#b#c#");
var factor = 6;
var e = new Expr("factor * 7");
Check("expression", e.Evaluate(), 42);
function Shout(s) { return s + "!"; }
Check("function reference", new Func("shout").Call(greeting), greeting + "!");
Check("substring", Substring(greeting, 6, 100), "World");

// The walk over the folder of this script finds this script, filtered by
// an expression that looks at the iterator's current entry.
var it = new DirectoryIterator(folder, "*.VS", new Expr("not it.IsDirectory() and it.Size() > 100"));
var found = "";
while (!it.AtEnd()) {
    found += it.Name() + ";";
    it.Next();
}
Check("walk", Find(found, "builtins.vs;") >= 0, true);

var caught = "";
try {
    Length(42);
} catch (x) {
    caught = "yes";
}
Check("argument error caught", caught, "yes");
return "ok";
