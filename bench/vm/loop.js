// A while loop of 10,000,000 iterations adding to a local.
let i = 0;
let s = 0;
while (i < 10000000) {
  s = s + 1;
  i = i + 1;
}
console.log(s);
