// Reads a file of 1,000,000 lines (about 50 MB, made by bench/vm.sh as
// lines.txt in the current directory) line by line and writes every line to
// lines.out. Node reads files by lines only asynchronously: readline over a
// read stream, each line (without its newline) written to a write stream.
// Prints the number of lines once the output is closed: 1000000.
const fs = require("fs");
const readline = require("readline");

async function main() {
  const lines = readline.createInterface({ input: fs.createReadStream("lines.txt"), crlfDelay: Infinity });
  const out = fs.createWriteStream("lines.out");
  let n = 0;
  for await (const line of lines) {
    out.write(line + "\n");
    n = n + 1;
  }
  await new Promise((resolve, reject) => {
    out.on("error", reject);
    out.end(resolve);
  });
  console.log(n);
}

main();
