# 100,000 task switches: two generators each loop 50,000 times, adding 1 to
# a shared global counter and suspending with yield; a scheduler gives each
# one turn per round until both have ended. The one that ends last prints
# the counter: 100000.
count = 0
finished = 0


def worker():
    global count, finished
    i = 1
    while i <= 50000:
        count = count + 1
        yield
        i = i + 1
    finished = finished + 1
    if finished == 2:
        print(count)


def main():
    tasks = [worker(), worker()]
    while tasks:
        ready = []
        for task in tasks:
            try:
                next(task)
                ready.append(task)
            except StopIteration:
                pass
        tasks = ready


main()
