"""Reads JSON Lines on standard input and prints each object flattened.

Every line is parsed on its own. Each object comes out as KEY=VALUE lines, keys
joined with '.' and list items by their index, strings as they are, other
values as JSON; a line "--" ends each object. A line that does not parse is
named on standard error and the exit status is 1.
"""

import json
import sys


def flatten(value, key, out):
    if isinstance(value, dict):
        for name, item in value.items():
            flatten(item, key + "." + name if key else name, out)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            flatten(item, "%s.%d" % (key, index), out)
    elif isinstance(value, str):
        out.append("%s=%s" % (key, value))
    else:
        out.append("%s=%s" % (key, json.dumps(value)))


def main():
    lines = sys.stdin.buffer.read().split(b"\n")
    if lines[-1] == b"":
        lines.pop()  # the end of the last line
    for number, line in enumerate(lines, 1):
        try:
            value = json.loads(line.decode("utf-8"))
        except ValueError as problem:
            sys.stderr.write("line %d does not parse: %s\n" % (number, problem))
            return 1
        if not isinstance(value, dict):
            sys.stderr.write("line %d is not an object\n" % number)
            return 1
        out = []
        flatten(value, "", out)
        print("\n".join(out + ["--"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
