# 100,000 pattern searches with two groups: "([0-9]*)-([0-9]*)" in each of
# ten short strings, 10,000 rounds. Eight strings match, six of them with
# digits before the dash. Prints both counts: 80000 60000.
proc main {} {
  set s {"call 555-1234 now" "no dash here" "2024-12-24" "a-b" "x 12- y"
    "room 7-" "phone: 030-9876543" "-42 degrees" "nothing to see" "ab12-34cd"}
  set n 0
  set k 0
  set i 1
  while {$i <= 10000} {
    set j 0
    while {$j < 10} {
      if {[regexp {([0-9]*)-([0-9]*)} [lindex $s $j] -> left right]} {
        incr n
        if {$left ne ""} { incr k }
      }
      incr j
    }
    incr i
  }
  puts "$n $k"
}
main
