// 1,000,000 numbers i / 100 (0.01 to 10000.00) formatted as "%5.2f" would:
// toFixed(2), then padStart(5), so widths 5 to 8. Prints the sum of the
// lengths and the last result: 6890003 10000.00.
let n = 0;
let s = "";
let i = 1;
while (i <= 1000000) {
  s = (i / 100).toFixed(2).padStart(5);
  n = n + s.length;
  i = i + 1;
}
console.log(n + " " + s);
