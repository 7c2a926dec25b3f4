"""Measures the plate reader through the built library (build/bin/readregions,
which reads with the model built into it).

    python3 train/reader/evaluate.py [--build build] [--photos DIR] [--region any|eu|us|br]

Without --photos: the validation pictures that prepare.py wrote, by kind
(the two-line plates read whole from their scenes),
selflabel.py's validation cut-outs, and the US cut-outs read by hand
(handread.tsv) where train/prepare.py wrote them.
With --photos: every plate of every NAME.txt under DIR (one line per plate,
tab-separated "NAME.jpg x y w h TEXT"), read from the photo by its true box,
grouped by the photo's folder under DIR.

Per group: exact text; exact counting letter O and digit 0 as one character;
the true text among the alternatives; the character error rate (edit
distance over the true texts' length); the median time of one reading."""
import argparse
import collections
import csv
import os
import subprocess
import sys

import cv2

from plates import SELFLABELLED, readcrops

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "reader")
# Real US plates read by hand: 128 of the US cut-outs (train/data/cutouts/us/,
# of AndrewRademacher/license_plates) that the reader of the time read with a
# confidence under 0.9, picked at random; stacked and cut-off characters and
# plates of more than 9 or of symbols only were left out. They come with no
# texts of their own, and selflabel.py labels none of these.
HANDREAD = os.path.join(HERE, "handread.tsv")
DETECTORDATA = os.path.join(HERE, "..", "data")


def editdistance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (ca != cb))
    return row[-1]


reading = collections.namedtuple("reading", "text confidence microseconds alternatives")


def readregions(build, region, requests):
    """The library's readings of the request lines, None where it refused."""
    program = os.path.join(build, "bin", "readregions")
    result = subprocess.run([program, region], input="".join(r + "\n" for r in requests), capture_output=True,
                            text=True, check=True)
    readings = []
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "!":
            readings.append(None)
            continue
        readings.append(reading(fields[0], float(fields[1]), int(fields[2]), fields[3::2]))
    if len(readings) != len(requests):
        sys.exit(f"readregions gave {len(readings)} readings for {len(requests)} requests")
    return readings


def handread():
    """(path under train/data, text) of each US cut-out read by hand."""
    with open(HANDREAD) as rows:
        return [(path, text) for path, text in csv.reader(rows, delimiter="\t")]


def validationplates():
    """The straightened validation pictures, and selflabel.py's validation
    cut-outs where it ran, spoilt (their texts are the labelling reader's
    readings of them whole)."""
    with open(os.path.join(DATA, "validation.tsv")) as rows:
        plates = [(os.path.join(DATA, path), text, kind) for path, text, kind in csv.reader(rows, delimiter="\t")]
    with open(os.path.join(DATA, "twolines.tsv")) as rows:
        plates += [("\t".join([os.path.join(DATA, path), x, y, w, h]), text, kind)
                   for path, x, y, w, h, text, kind in csv.reader(rows, delimiter="\t")]
    if os.path.exists(os.path.join(DATA, SELFLABELLED)):
        plates += [(path.replace(".png", "-spoilt.png"), text, "self" + kind)
                   for path, text, kind in readcrops(DATA, SELFLABELLED, "validation")]
    for path, text in handread():
        file = os.path.join(DETECTORDATA, path)
        if os.path.exists(file):
            height, width = cv2.imread(file).shape[:2]
            plates.append(("\t".join([file, "0", "0", str(width), str(height)]), text, "handreadus"))
    return plates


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
    for (_, truth, group), r in zip(plates, readings):
        groups.setdefault(group, []).append((truth, r))
    groups["all"] = [pair for group in list(groups.values()) for pair in group]
    print(f"{'group':12} {'plates':>6} {'exact':>7} {'O=0':>7} {'in alts':>7} {'CER':>7} {'median':>8}")
    for group, pairs in groups.items():
        exact = sum(r is not None and r.text == t for t, r in pairs)
        sameO = sum(r is not None and oneforO(r.text) == oneforO(t) for t, r in pairs)
        within = sum(r is not None and t in r.alternatives for t, r in pairs)
        errors = sum(editdistance(r.text if r else "", t) for t, r in pairs)
        length = sum(len(t) for t, _ in pairs)
        times = sorted(r.microseconds for _, r in pairs if r is not None)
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
        for (request, truth, group), r in zip(plates, readings):
            if r is None or r.text != truth:
                print(f"{group}\t{truth}\t{r.text if r else '!'}\t{' '.join(r.alternatives[:4]) if r else ''}"
                      f"\t{request.split(chr(9))[0]}")


if __name__ == "__main__":
    main()
