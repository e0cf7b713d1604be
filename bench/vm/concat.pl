# 1,000,000 concatenations of short strings with a number ("k" .. i .. "v"),
# their lengths summed; prints the sum and the last string: 7888896 k1000000v.
use strict;
use warnings;

my $n = 0;
my $s = "";
my $i = 1;
while ($i <= 1000000) {
  $s = "k" . $i . "v";
  $n = $n + length($s);
  $i = $i + 1;
}
print $n . " " . $s, "\n";
