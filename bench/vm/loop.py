# A while loop of 10,000,000 iterations adding to a local.
# Inside a function so that i and s are fast locals, as in the other languages.
def main():
    i = 0
    s = 0
    while i < 10000000:
        s = s + 1
        i = i + 1
    print(s)


main()
