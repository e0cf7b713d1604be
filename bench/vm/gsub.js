// replace with a /g regular expression over a text of 1,000,000 bytes
// (25,000 copies of a 40-byte line) with a pattern of three items, two of
// them groups, swapping the two sides of every "name=value": 75,000
// substitutions. replace does not give the count, so the replacement is a
// function that counts its calls. Prints the count and the first 40 bytes of
// the result. [A-Za-z0-9] is Ixo's %w (\w would add "_").
const unit = "id42=node7 with colour=red and size=19; ";
const text = unit.repeat(25000);
let n = 0;
const result = text.replace(/([A-Za-z0-9]*)=([A-Za-z0-9]*)/g, (match, name, value) => {
  n = n + 1;
  return value + "=" + name;
});
console.log(n + " " + result.slice(0, unit.length));
