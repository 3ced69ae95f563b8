// Recursion, parameters and return values.
function fib(n) {
    if (n < 2)
        return n;
    return fib(n - 1) + fib(n - 2);
}
function greet(name, greeting) {
    if (greeting == null)
        greeting = "Hello";
    return greeting + ", " + name;
}
return fib(10) format "0" + greet("world");
