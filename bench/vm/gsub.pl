# s///g over a text of 1,000,000 bytes (25,000 copies of a 40-byte line)
# with a pattern of three items, two of them groups, swapping the two sides
# of every "name=value": 75,000 substitutions. Prints the count and the first
# 40 bytes of the result. [A-Za-z0-9] is Ixo's %w (\w would add "_").
use strict;
use warnings;

my $unit = "id42=node7 with colour=red and size=19; ";
my $text = $unit x 25000;
my $n = ($text =~ s/([A-Za-z0-9]*)=([A-Za-z0-9]*)/$2=$1/g);
print $n . " " . substr($text, 0, length($unit)), "\n";
