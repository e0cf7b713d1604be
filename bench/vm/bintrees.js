// Binary trees: allocation and collection. A stretch tree of depth 17 is
// built and checked, then a long-lived tree of depth 16 is built and kept
// while 2^(16 - d) short-lived trees of each depth d = 4, 6, ..., 14 are
// built and checked, and the long-lived tree is checked last. A node is an
// object {left: ..., right: ...}; a leaf is an empty object. Checking counts
// the nodes. Prints the stretch count, the sum of the short-lived counts
// and the long-lived count: 262143 780972 131071.
function make(d) {
  if (d === 0) return {};
  return { left: make(d - 1), right: make(d - 1) };
}

function check(t) {
  const l = t.left;
  if (l !== undefined) return 1 + check(l) + check(t.right);
  return 1;
}

const stretch = check(make(17));
const long = make(16);
let sum = 0;
let d = 4;
let iterations = 4096;
while (d <= 14) {
  let i = 1;
  while (i <= iterations) {
    sum = sum + check(make(d));
    i = i + 1;
  }
  d = d + 2;
  iterations = iterations / 4;
}
console.log(stretch + " " + sum + " " + check(long));
