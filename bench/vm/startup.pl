# Start-up: a program that only prints, to show what every row pays before its work.
use strict;
use warnings;
print 0, "\n";
