// 100,000 task switches: two generators each loop 50,000 times, adding 1 to
// a shared counter and suspending with yield; a scheduler gives each one
// turn per round until both have ended. The one that ends last prints the
// counter: 100000.
let count = 0;
let finished = 0;

function* worker() {
  let i = 1;
  while (i <= 50000) {
    count = count + 1;
    yield;
    i = i + 1;
  }
  finished = finished + 1;
  if (finished === 2) console.log(count);
}

let tasks = [worker(), worker()];
while (tasks.length > 0) {
  const ready = [];
  for (const task of tasks) {
    if (!task.next().done) ready.push(task);
  }
  tasks = ready;
}
