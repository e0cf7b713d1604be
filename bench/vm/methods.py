# 1,000,000 method calls: 500,000 times t.activate().value() on an instance
# of a class. Prints the sum of the values and the activation count:
# 1500000 500000.
class Thing:
    def __init__(self):
        self.count = 0
        self.weight = 3

    def activate(self):
        self.count = self.count + 1
        return self

    def value(self):
        return self.weight


def main():
    t = Thing()
    s = 0
    i = 1
    while i <= 500000:
        s = s + t.activate().value()
        i = i + 1
    print(str(s) + " " + str(t.count))


main()
