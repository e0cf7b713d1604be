# Binary trees: allocation and collection. A stretch tree of depth 17 is
# built and checked, then a long-lived tree of depth 16 is built and kept
# while 2^(16 - d) short-lived trees of each depth d = 4, 6, ..., 14 are
# built and checked, and the long-lived tree is checked last. A node is a
# dict {"left": ..., "right": ...}; a leaf is an empty dict. Checking counts
# the nodes. Prints the stretch count, the sum of the short-lived counts
# and the long-lived count: 262143 780972 131071.
def make(d):
    if d == 0:
        return {}
    return {"left": make(d - 1), "right": make(d - 1)}


def check(t):
    l = t.get("left")
    if l is not None:
        return 1 + check(l) + check(t["right"])
    return 1


def main():
    stretch = check(make(17))
    long = make(16)
    total = 0
    d = 4
    iterations = 4096
    while d <= 14:
        i = 1
        while i <= iterations:
            total = total + check(make(d))
            i = i + 1
        d = d + 2
        iterations = iterations // 4
    print(str(stretch) + " " + str(total) + " " + str(check(long)))


main()
