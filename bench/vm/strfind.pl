# 100,000 pattern searches with two groups: "([0-9]*)-([0-9]*)" in each of
# ten short strings, 10,000 rounds. Eight strings match, six of them with
# digits before the dash. Prints both counts: 80000 60000.
use strict;
use warnings;

my @s = ("call 555-1234 now", "no dash here", "2024-12-24", "a-b", "x 12- y",
  "room 7-", "phone: 030-9876543", "-42 degrees", "nothing to see", "ab12-34cd");
my $n = 0;
my $k = 0;
my $i = 1;
while ($i <= 10000) {
  my $j = 0;
  while ($j < 10) {
    if ($s[$j] =~ /([0-9]*)-([0-9]*)/) {
      $n = $n + 1;
      $k = $k + 1 if $1 ne "";
    }
    $j = $j + 1;
  }
  $i = $i + 1;
}
print $n . " " . $k, "\n";
