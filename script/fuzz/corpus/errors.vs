// Try, catch, throw and rethrow, methods and objects.
var caught = "";
try {
    try {
        throw "inner";
    } catch (e) {
        caught = caught + e;
        throw;
    }
} catch (outer) {
    caught = caught + "/" + outer.message();
}
try { x = 1; } catch () { caught = caught + "!"; }
var joined = 'single' "joined";
if (caught != "" || joined <> "singlejoined") return -1.5e3; else return .25 format "#.##";
