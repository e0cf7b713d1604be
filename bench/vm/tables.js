// 1,000,000 integer keys stored in a table and read back, then 200,000
// string keys "key"..i. The result counts the keys read back with the value
// stored under them: 1200000. Tables are Maps: a plain object would keep the
// dense integer keys in an array instead of a hash table.
let n = 0;
const t = new Map();
let i = 1;
while (i <= 1000000) {
  t.set(i, i);
  i = i + 1;
}
i = 1;
while (i <= 1000000) {
  if (t.get(i) === i) n = n + 1;
  i = i + 1;
}
const u = new Map();
i = 1;
while (i <= 200000) {
  u.set("key" + i, i);
  i = i + 1;
}
i = 1;
while (i <= 200000) {
  if (u.get("key" + i) === i) n = n + 1;
  i = i + 1;
}
console.log(n);
