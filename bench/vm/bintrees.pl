# Binary trees: allocation and collection. A stretch tree of depth 17 is
# built and checked, then a long-lived tree of depth 16 is built and kept
# while 2^(16 - d) short-lived trees of each depth d = 4, 6, ..., 14 are
# built and checked, and the long-lived tree is checked last. A node is a
# hash {left => ..., right => ...}; a leaf is an empty hash. Checking counts
# the nodes. Prints the stretch count, the sum of the short-lived counts
# and the long-lived count: 262143 780972 131071.
use strict;
use warnings;

sub make {
  my ($d) = @_;
  return {} if $d == 0;
  return {left => make($d - 1), right => make($d - 1)};
}

sub check {
  my ($t) = @_;
  my $l = $t->{left};
  return 1 + check($l) + check($t->{right}) if defined $l;
  return 1;
}

my $stretch = check(make(17));
my $long = make(16);
my $sum = 0;
my $d = 4;
my $iterations = 4096;
while ($d <= 14) {
  my $i = 1;
  while ($i <= $iterations) {
    $sum = $sum + check(make($d));
    $i = $i + 1;
  }
  $d = $d + 2;
  $iterations = $iterations / 4;
}
print $stretch . " " . $sum . " " . check($long), "\n";
