# 1,000,000 concatenations of short strings with a number ("k" .. i .. "v"),
# their lengths summed; prints the sum and the last string: 7888896 k1000000v.
def main():
    n = 0
    s = ""
    i = 1
    while i <= 1000000:
        s = "k" + str(i) + "v"
        n = n + len(s)
        i = i + 1
    print(str(n) + " " + s)


main()
