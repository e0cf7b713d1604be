# 1,000,000 numbers i / 100 (0.01 to 10000.00) formatted with "%5.2f", so
# widths 5 to 8. Prints the sum of the lengths and the last result:
# 6890003 10000.00.
def main():
    n = 0
    s = ""
    i = 1
    while i <= 1000000:
        s = "%5.2f" % (i / 100)
        n = n + len(s)
        i = i + 1
    print(str(n) + " " + s)


main()
