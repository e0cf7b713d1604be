# Compiles every proc of a Tcl source without running any of them, for
# bench/compile.sh: tclsh bench/tcl_compile.tcl FILE
#
# Tcl compiles a proc's body to bytecode when the proc is first called. A
# call with one argument too many compiles the body, then fails its
# argument check before the first command runs; so each proc the file
# defines is called that way once. (gen_source --lang tcl gives every proc
# a fixed number of parameters and keeps the main chunk in procs too.)
set before [info procs]
source [lindex $argv 0]
foreach p [info procs] {
  if {$p in $before} continue
  set arguments [lrepeat [expr {[llength [info args $p]] + 1}] 0]
  if {![catch {$p {*}$arguments} message] || ![string match "wrong # args*" $message]} {
    puts stderr "tcl_compile: $p did not stop at its argument check: $message"
    exit 1
  }
}
