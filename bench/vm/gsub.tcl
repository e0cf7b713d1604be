# regsub -all over a text of 1,000,000 bytes (25,000 copies of a 40-byte
# line) with a pattern of three items, two of them groups, swapping the two
# sides of every "name=value": 75,000 substitutions. Prints the count and the
# first 40 bytes of the result. [A-Za-z0-9] is Ixo's %w (\w would add "_").
proc main {} {
  set unit "id42=node7 with colour=red and size=19; "
  set text [string repeat $unit 25000]
  set n [regsub -all {([A-Za-z0-9]*)=([A-Za-z0-9]*)} $text {\2=\1} result]
  puts "$n [string range $result 0 [expr {[string length $unit] - 1}]]"
}
main
