# re.subn over a text of 1,000,000 bytes (25,000 copies of a 40-byte line)
# with a pattern of three items, two of them groups, swapping the two sides
# of every "name=value": 75,000 substitutions. Prints the count and the first
# 40 bytes of the result. [A-Za-z0-9] is Ixo's %w (\w would add "_").
import re


def main():
    unit = "id42=node7 with colour=red and size=19; "
    text = unit * 25000
    result, n = re.subn(r"([A-Za-z0-9]*)=([A-Za-z0-9]*)", r"\2=\1", text)
    print(str(n) + " " + result[: len(unit)])


main()
