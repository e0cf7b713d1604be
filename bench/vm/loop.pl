# A while loop of 10,000,000 iterations adding to a local.
use strict;
use warnings;

my $i = 0;
my $s = 0;
while ($i < 10000000) {
  $s = $s + 1;
  $i = $i + 1;
}
print $s, "\n";
