# 1,000,000 concatenations of short strings with a number ("k" .. i .. "v").
# The loop counts the results that are not empty (no lengths, as in the Ixo
# version); it prints that count and the last string: 1000000 k1000000v.
proc main {} {
  set n 0
  set s ""
  set i 1
  while {$i <= 1000000} {
    set s k${i}v
    if {$s ne ""} { incr n }
    incr i
  }
  puts "$n $s"
}
main
