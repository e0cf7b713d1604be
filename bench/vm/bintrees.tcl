# Binary trees: allocation and collection. A stretch tree of depth 17 is
# built and checked, then a long-lived tree of depth 16 is built and kept
# while 2^(16 - d) short-lived trees of each depth d = 4, 6, ..., 14 are
# built and checked, and the long-lived tree is checked last. A node is a
# dict {left ... right ...}; a leaf is an empty dict. Checking counts the
# nodes. Prints the stretch count, the sum of the short-lived counts and the
# long-lived count: 262143 780972 131071.
proc make {d} {
  if {$d == 0} { return [dict create] }
  incr d -1
  return [dict create left [make $d] right [make $d]]
}

proc check {t} {
  if {[dict exists $t left]} {
    return [expr {1 + [check [dict get $t left]] + [check [dict get $t right]]}]
  }
  return 1
}

proc main {} {
  set stretch [check [make 17]]
  set long [make 16]
  set sum 0
  set d 4
  set iterations 4096
  while {$d <= 14} {
    set i 1
    while {$i <= $iterations} {
      incr sum [check [make $d]]
      incr i
    }
    incr d 2
    set iterations [expr {$iterations / 4}]
  }
  puts "$stretch $sum [check $long]"
}
main
