# 1,000,000 concatenations of short strings with a number ("k" .. i .. "v"),
# their lengths summed; prints the sum and the last string: 7888896 k1000000v.
proc main {} {
  set n 0
  set s ""
  set i 1
  while {$i <= 1000000} {
    set s k${i}v
    incr n [string length $s]
    incr i
  }
  puts "$n $s"
}
main
