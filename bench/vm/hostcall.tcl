# 200,000 calls of a host function from a loop. Tcl's type test
# (string is double) is compiled inline, with no call, so this invokes a
# command written in C, tcl::mathfunc::double, and tests its result.
# Prints how many were numbers: 200000.
proc main {} {
  set n 0
  set i 1
  while {$i <= 200000} {
    if {[tcl::mathfunc::double $i] == $i} { incr n }
    incr i
  }
  puts $n
}
main
