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
    caught = caught + "/" + outer.Text;
}
try { x = 1; } catch () { caught = caught + "!"; }
var m = new FieldMap();
m.Set("a", 'single' 'joined');
if (caught != "" || m.Count() <> 1) return -1.5e3; else return .25;
