# Reads a file of 1,000,000 lines (about 50 MB, made by bench/vm.sh as
# lines.txt in the current directory) line by line and writes every line to
# lines.out. gets gives a line without its newline, and puts adds it.
# Prints the number of lines: 1000000.
proc main {} {
  set source [open lines.txt r]
  set out [open lines.out w]
  set n 0
  while {[gets $source line] >= 0} {
    puts $out $line
    incr n
  }
  close $source
  close $out
  puts $n
}
main
