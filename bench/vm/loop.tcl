# A while loop of 10,000,000 iterations adding to a local.
# Inside a proc so that the code is compiled with local variable slots.
proc main {} {
  set i 0
  set s 0
  while {$i < 10000000} {
    incr s
    incr i
  }
  puts $s
}
main
