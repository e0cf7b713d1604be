# 1,000,000 method calls: 500,000 times [[$t activate] value] on a TclOO
# object. Prints the sum of the values and the activation count:
# 1500000 500000.
oo::class create Thing {
  variable count weight
  constructor {} {
    set count 0
    set weight 3
  }
  method activate {} {
    incr count
    return [self]
  }
  method value {} {
    return $weight
  }
  method count {} {
    return $count
  }
}

proc main {} {
  set t [Thing new]
  set s 0
  set i 1
  while {$i <= 500000} {
    incr s [[$t activate] value]
    incr i
  }
  puts "$s [$t count]"
}
main
