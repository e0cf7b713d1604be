# 200,000 calls of a host function from a loop: the built-in type, whose
# result is tested. Prints how many were ints: 200000.
def main():
    n = 0
    i = 1
    while i <= 200000:
        if type(i) is int:
            n = n + 1
        i = i + 1
    print(n)


main()
