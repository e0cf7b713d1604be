# 1,000,000 integer keys stored in a table and read back, then 200,000
# string keys "key"..i. The result counts the keys read back with the value
# stored under them: 1200000.
def main():
    n = 0
    t = {}
    i = 1
    while i <= 1000000:
        t[i] = i
        i = i + 1
    i = 1
    while i <= 1000000:
        if t[i] == i:
            n = n + 1
        i = i + 1
    u = {}
    i = 1
    while i <= 200000:
        u["key" + str(i)] = i
        i = i + 1
    i = 1
    while i <= 200000:
        if u["key" + str(i)] == i:
            n = n + 1
        i = i + 1
    print(n)


main()
