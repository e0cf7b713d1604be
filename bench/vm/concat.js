// 1,000,000 concatenations of short strings with a number ("k" .. i .. "v"),
// their lengths summed; prints the sum and the last string: 7888896 k1000000v.
let n = 0;
let s = "";
let i = 1;
while (i <= 1000000) {
  s = "k" + i + "v";
  n = n + s.length;
  i = i + 1;
}
console.log(n + " " + s);
