# 100,000 task switches: two coroutines each loop 50,000 times, adding 1 to
# a shared global counter and suspending with yield; a scheduler gives each
# one turn per round until both have ended. The one that ends last prints
# the counter: 100000. A coroutine runs as soon as it is created, so each
# yields once first to wait for its first turn, as a new task does.
proc worker {} {
  yield
  set i 1
  while {$i <= 50000} {
    incr ::count
    yield
    incr i
  }
  incr ::finished
  if {$::finished == 2} { puts $::count }
}

proc main {} {
  set ::count 0
  set ::finished 0
  coroutine task1 worker
  coroutine task2 worker
  set tasks {task1 task2}
  while {[llength $tasks] > 0} {
    set ready {}
    foreach task $tasks {
      $task
      if {[llength [info commands $task]] > 0} { lappend ready $task }
    }
    set tasks $ready
  }
}
main
