# Reads a file of 1,000,000 lines (about 50 MB, made by bench/vm.sh as
# lines.txt in the current directory) line by line and writes every line to
# lines.out. A line read keeps its newline, so it is written as it is.
# Prints the number of lines: 1000000.
def main():
    n = 0
    with open("lines.txt") as source, open("lines.out", "w") as out:
        for line in source:
            out.write(line)
            n = n + 1
    print(n)


main()
