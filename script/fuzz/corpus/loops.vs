/* Loops, assignment forms and block variables. */
var total = 0;
for (var i = 0; i < 10; i++) {
    var square = i ** 2;
    total += square % 7;
}
var n = 3;
while (n > 0) { n--; total -= 1; }
do { ++n; } while (n < 5 and not (n == 4));
return total >= 0 xor false;
