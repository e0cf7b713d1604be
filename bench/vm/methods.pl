# 1,000,000 method calls: 500,000 times $t->activate->value on a blessed
# hash. Prints the sum of the values and the activation count:
# 1500000 500000.
use strict;
use warnings;

package Thing;

sub new {
  my ($class) = @_;
  return bless {count => 0, weight => 3}, $class;
}

sub activate {
  my ($self) = @_;
  $self->{count} = $self->{count} + 1;
  return $self;
}

sub value {
  my ($self) = @_;
  return $self->{weight};
}

package main;

my $t = Thing->new;
my $s = 0;
my $i = 1;
while ($i <= 500000) {
  $s = $s + $t->activate->value;
  $i = $i + 1;
}
print $s . " " . $t->{count}, "\n";
