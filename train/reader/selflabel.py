"""Labels plate cut-outs that come without texts with the reader itself, where
it is sure: the European cut-outs of openalpr/train-detector (its data folder
eu/) and, with --us, the US cut-outs that train/prepare.py wrote from
AndrewRademacher/license_plates (train/data/cutouts/us/).

    python3 train/reader/selflabel.py --detector DIR [--us] [--build build] [--least 0.9]

Each cut-out is read whole through the built library (build/bin/readregions,
with the model built into it; the US ones with the US plate formats); those
read with a confidence of at least --least and 4 to 9 characters are kept,
with their reading as their text, in train/data/reader/selflabelled/ and
selflabelled.tsv (path, text, split, "eu" or "us"). A tenth of them is
validation: the European ones by file name, the US ones by text, as the US
set shows many plates more than once. The US cut-outs read by hand
(handread.tsv, which evaluate.py measures), and any read as one of their
texts, are left out. train.py
--selflabelled then learns from them too. Each validation cut-out is also
written spoilt and straightened as training makes its samples
(N-spoilt.png, of a seed of its own), which evaluate.py reads: whole, every
cut-out reads right with the model that labelled it."""
import argparse
import json
import os
import zlib

import cv2
import numpy as np

import plates
from evaluate import DETECTORDATA, handread, readregions
from prepare import VALIDATIONSHARE, decode, isvalidation, readfolder
from provenance import codecommit, filedigest, recordsources, repositorycommit

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "reader")


def europeancutouts(detector):
    """(picture, validation) of every readable eu/ cut-out, by file name."""
    for path, data in sorted(readfolder(detector, "eu").items()):
        picture = decode(data)
        if picture is not None:
            name = os.path.basename(path)
            yield picture, lambda text, name=name: zlib.crc32(name.encode()) % VALIDATIONSHARE == 0


def uscutouts(handreadfiles):
    """(picture, validation) of every US cut-out that is not read by hand."""
    with open(os.path.join(DETECTORDATA, "cutouts.json")) as listing:
        files = sorted(c["file"] for c in json.load(listing) if c["kind"] == "us")
    for file in files:
        if file not in handreadfiles:
            yield cv2.imread(os.path.join(DETECTORDATA, file), cv2.IMREAD_COLOR), isvalidation


def label(cutouts, kind, leaveout, first, options, rows):
    """Reads the cut-outs, numbered from first, with the plate formats of
    kind ("eu" or "us"), and adds those kept to rows, their pictures to the
    folder, but none read as a text of leaveout; how many were read, and the
    median confidence of all of them."""
    names, requests, validation = [], [], []
    for picture, isvalidationtext in cutouts:
        file = os.path.join("selflabelled", f"{first + len(names)}.png")
        cv2.imwrite(os.path.join(DATA, file), picture)
        names.append(file)
        validation.append(isvalidationtext)
        requests.append("\t".join([os.path.join(DATA, file), "0", "0", str(picture.shape[1]), str(picture.shape[0])]))
    readings = readregions(options.build, kind, requests)
    for file, reading, isvalidationtext in zip(names, readings, validation):
        if reading is None or not 4 <= len(reading.text) <= 9 or reading.confidence < options.least \
                or reading.text in leaveout:
            os.unlink(os.path.join(DATA, file))
            continue
        split = "validation" if isvalidationtext(reading.text) else "training"
        rows.append((file, reading.text, split, kind))
        if split == "validation":
            picture = cv2.imread(os.path.join(DATA, file), cv2.IMREAD_COLOR)
            index = int(os.path.splitext(os.path.basename(file))[0])
            spoilt = plates.cutoutsample(np.random.default_rng([11, index]), picture, spoiltshare=1.0)
            cv2.imwrite(os.path.join(DATA, file.replace(".png", "-spoilt.png")), spoilt)
    return len(names), np.median([r.confidence for r in readings if r is not None])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--detector", required=True)
    parser.add_argument("--us", action="store_true", help="also the US cut-outs of train/data/cutouts/us/")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--least", type=float, default=0.9, help="the least confidence kept")
    options = parser.parse_args()

    os.makedirs(os.path.join(DATA, "selflabelled"), exist_ok=True)
    rows, read = [], 0
    # The set shows some plates more than once: another picture of a plate
    # read by hand is left out too, by its text.
    groups = [(europeancutouts(options.detector), "eu", set())]
    if options.us:
        handreadplates = handread()
        groups.append((uscutouts({path for path, _ in handreadplates}), "us", {text for _, text in handreadplates}))
    for cutouts, kind, leaveout in groups:
        before = len(rows)
        count, median = label(cutouts, kind, leaveout, read, options, rows)
        read += count
        kept = rows[before:]
        print(f"{kind}: {len(kept)} of {count} cut-outs kept (median confidence of all {median:.2f}), "
              f"{sum(r[2] == 'validation' for r in kept)} of them validation")
    with open(os.path.join(DATA, plates.SELFLABELLED), "w") as out:
        out.writelines("\t".join(row) + "\n" for row in rows)
    sources = {"self-labelled from train-detector": repositorycommit(options.detector),
               "self-labelled by": codecommit(), "platereader.onnx at self-labelling": filedigest(os.path.join(HERE, "..", "..", "platereader", "platereader.onnx"))}
    if options.us:
        sources["self-labelled US cut-outs (train/data/cutouts.json)"] = filedigest(
            os.path.join(DETECTORDATA, "cutouts.json"))
    recordsources(DATA, sources)


if __name__ == "__main__":
    main()
