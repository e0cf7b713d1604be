// Start-up: a program that only prints, to show what every row pays before its work.
console.log(0);
