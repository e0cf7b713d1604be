# 1,000,000 integer keys stored in a table and read back, then 200,000
# string keys "key"..i. The result counts the keys read back with the value
# stored under them: 1200000. Tables are Tcl arrays (hash tables).
proc main {} {
  set n 0
  set i 1
  while {$i <= 1000000} {
    set t($i) $i
    incr i
  }
  set i 1
  while {$i <= 1000000} {
    if {$t($i) == $i} { incr n }
    incr i
  }
  set i 1
  while {$i <= 200000} {
    set u(key$i) $i
    incr i
  }
  set i 1
  while {$i <= 200000} {
    if {$u(key$i) == $i} { incr n }
    incr i
  }
  puts $n
}
main
