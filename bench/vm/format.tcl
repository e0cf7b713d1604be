# 1,000,000 numbers i / 100 (0.01 to 10000.00) formatted with "%5.2f", so
# widths 5 to 8. Prints the sum of the lengths and the last result:
# 6890003 10000.00.
proc main {} {
  set n 0
  set s ""
  set i 1
  while {$i <= 1000000} {
    set s [format "%5.2f" [expr {$i / 100.0}]]
    incr n [string length $s]
    incr i
  }
  puts "$n $s"
}
main
