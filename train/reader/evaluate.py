"""Measures the plate reader through the built library (build/bin/readregions,
which reads with the model built into it).

    python3 train/reader/evaluate.py [--build build] [--photos DIR] [--region any|eu|us|br]

Without --photos: the validation pictures that prepare.py wrote, by kind.
With --photos: every plate of every NAME.txt under DIR (one line per plate,
tab-separated "NAME.jpg x y w h TEXT"), read from the photo by its true box,
grouped by the photo's folder under DIR.

Per group: exact text; exact counting letter O and digit 0 as one character;
the true text among the alternatives; the character error rate (edit
distance over the true texts' length); the median time of one reading."""
import argparse
import csv
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "reader")


def editdistance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (ca != cb))
    return row[-1]


def readregions(build, region, requests):
    """The library's readings of the request lines: (text, alternatives,
    microseconds), or None where it refused."""
    program = os.path.join(build, "bin", "readregions")
    result = subprocess.run([program, region], input="".join(r + "\n" for r in requests), capture_output=True,
                            text=True, check=True)
    readings = []
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "!":
            readings.append(None)
            continue
        alternatives = fields[3::2]
        readings.append((fields[0], alternatives, int(fields[2])))
    if len(readings) != len(requests):
        sys.exit(f"readregions gave {len(readings)} readings for {len(requests)} requests")
    return readings


def validationplates():
    with open(os.path.join(DATA, "validation.tsv")) as rows:
        return [(os.path.join(DATA, path), text, kind) for path, text, kind in csv.reader(rows, delimiter="\t")]


def photoplates(folder):
    """(request, text, group) of every plate under the folder."""
    plates = []
    for top, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            if not name.endswith(".txt") or name.lower() == "readme.txt":
                continue
            with open(os.path.join(top, name)) as lines:
                for line in lines:
                    fields = line.rstrip("\n").split("\t")
                    if len(fields) != 6:
                        continue
                    photo, x, y, w, h, text = fields
                    group = os.path.relpath(top, folder)
                    plates.append(("\t".join([os.path.join(top, photo), x, y, w, h]), text.upper(), group))
    return plates


def oneforO(text):
    return text.replace("O", "0")


def report(plates, readings):
    groups = {}
    for (_, truth, group), reading in zip(plates, readings):
        groups.setdefault(group, []).append((truth, reading))
    groups["all"] = [pair for group in list(groups.values()) for pair in group]
    print(f"{'group':12} {'plates':>6} {'exact':>7} {'O=0':>7} {'in alts':>7} {'CER':>7} {'median':>8}")
    for group, pairs in groups.items():
        exact = sum(r is not None and r[0] == t for t, r in pairs)
        sameO = sum(r is not None and oneforO(r[0]) == oneforO(t) for t, r in pairs)
        within = sum(r is not None and t in r[1] for t, r in pairs)
        errors = sum(editdistance(r[0] if r else "", t) for t, r in pairs)
        length = sum(len(t) for t, _ in pairs)
        times = sorted(r[2] for _, r in pairs if r is not None)
        median = f"{times[len(times) // 2] / 1000:.2f} ms" if times else "-"
        n = len(pairs)
        rate = f"{errors / length:7.1%}" if length else "      -"  # plate-free pictures have no characters
        print(f"{group:12} {n:6} {exact / n:7.1%} {sameO / n:7.1%} {within / n:7.1%} {rate} {median:>8}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--photos")
    parser.add_argument("--region", default="any", choices=("any", "eu", "us", "br"))
    parser.add_argument("--errors", action="store_true", help="list the plates read wrong")
    options = parser.parse_args()
    plates = photoplates(options.photos) if options.photos else \
        [(path, text, kind) for path, text, kind in validationplates()]
    readings = readregions(options.build, options.region, [request for request, _, _ in plates])
    report(plates, readings)
    if options.errors:
        for (request, truth, group), reading in zip(plates, readings):
            if reading is None or reading[0] != truth:
                print(f"{group}\t{truth}\t{reading[0] if reading else '!'}\t{' '.join(reading[1][:4]) if reading else ''}"
                      f"\t{request.split(chr(9))[0]}")


if __name__ == "__main__":
    main()
