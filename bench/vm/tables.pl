# 1,000,000 integer keys stored in a table and read back, then 200,000
# string keys "key"..i. The result counts the keys read back with the value
# stored under them: 1200000.
use strict;
use warnings;

my $n = 0;
my %t;
my $i = 1;
while ($i <= 1000000) {
  $t{$i} = $i;
  $i = $i + 1;
}
$i = 1;
while ($i <= 1000000) {
  $n = $n + 1 if $t{$i} == $i;
  $i = $i + 1;
}
my %u;
$i = 1;
while ($i <= 200000) {
  $u{"key" . $i} = $i;
  $i = $i + 1;
}
$i = 1;
while ($i <= 200000) {
  $n = $n + 1 if $u{"key" . $i} == $i;
  $i = $i + 1;
}
print $n, "\n";
