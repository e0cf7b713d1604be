# 200,000 calls of a host function from a loop: Perl's type tests (ref and
# friends) are operators, not calls, so this calls looks_like_number, a sub
# written in C, and tests its result. Prints how many were numbers: 200000.
use strict;
use warnings;
use Scalar::Util qw(looks_like_number);

my $n = 0;
my $i = 1;
while ($i <= 200000) {
  $n = $n + 1 if looks_like_number($i);
  $i = $i + 1;
}
print $n, "\n";
