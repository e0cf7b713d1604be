// 200,000 calls of a host function from a loop. typeof is an operator, not a
// call, so this calls the built-in Number.isFinite and tests its result.
// Prints how many were numbers: 200000.
let n = 0;
let i = 1;
while (i <= 200000) {
  if (Number.isFinite(i)) n = n + 1;
  i = i + 1;
}
console.log(n);
