# 1,000,000 concatenations of short strings with a number ("k" .. i .. "v").
# The loop counts the results that are not empty (no lengths, as in the Ixo
# version); it prints that count and the last string: 1000000 k1000000v.
def main():
    n = 0
    s = ""
    i = 1
    while i <= 1000000:
        s = "k" + str(i) + "v"
        if s != "":
            n = n + 1
        i = i + 1
    print(str(n) + " " + s)


main()
