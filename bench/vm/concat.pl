# 1,000,000 concatenations of short strings with a number ("k" .. i .. "v").
# The loop counts the results that are not empty (no lengths, as in the Ixo
# version); it prints that count and the last string: 1000000 k1000000v.
use strict;
use warnings;

my $n = 0;
my $s = "";
my $i = 1;
while ($i <= 1000000) {
  $s = "k" . $i . "v";
  $n = $n + 1 if $s ne "";
  $i = $i + 1;
}
print $n . " " . $s, "\n";
