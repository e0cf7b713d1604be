// 1,000,000 method calls: 500,000 times t.activate().value() on an object
// that holds its methods. Prints the sum of the values and the activation
// count: 1500000 500000.
const t = {
  count: 0,
  weight: 3,
  activate() {
    this.count = this.count + 1;
    return this;
  },
  value() {
    return this.weight;
  },
};
let s = 0;
let i = 1;
while (i <= 500000) {
  s = s + t.activate().value();
  i = i + 1;
}
console.log(s + " " + t.count);
