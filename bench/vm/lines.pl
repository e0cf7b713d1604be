# Reads a file of 1,000,000 lines (about 50 MB, made by bench/vm.sh as
# lines.txt in the current directory) line by line and writes every line to
# lines.out. A line read keeps its newline, so it is written as it is.
# Prints the number of lines: 1000000.
use strict;
use warnings;

open(my $source, "<", "lines.txt") or die "lines.txt: $!";
open(my $out, ">", "lines.out") or die "lines.out: $!";
my $n = 0;
while (my $line = <$source>) {
  print $out $line;
  $n = $n + 1;
}
close($source);
close($out) or die "lines.out: $!";
print $n, "\n";
