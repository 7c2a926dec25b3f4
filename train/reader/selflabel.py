"""Labels the European plate cut-outs of openalpr/train-detector (its data
folder eu/, which gives no texts) with the reader itself, where it is sure.

    python3 train/reader/selflabel.py --detector DIR [--build build] [--least 0.9]

Each cut-out is read whole through the built library (build/bin/readregions,
with the model built into it); those read with a confidence of at least
--least and 4 to 9 characters are kept, with their reading as their text, in
train/data/reader/selflabelled/ and selflabelled.tsv (path, text, split,
"eu"), a tenth of them for validation (by file name). train.py
--selflabelled then learns from them too. Each validation cut-out is also
written spoilt and straightened as training makes its samples
(N-spoilt.png, of a seed of its own), which evaluate.py reads: whole, every
cut-out reads right with the model that labelled it."""
import argparse
import os
import zlib

import cv2
import numpy as np

import plates
from evaluate import readregions
from prepare import VALIDATIONSHARE, decode, readfolder

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "reader")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--detector", required=True)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--least", type=float, default=0.9, help="the least confidence kept")
    options = parser.parse_args()

    folder = os.path.join(DATA, "selflabelled")
    os.makedirs(folder, exist_ok=True)
    names, requests = [], []
    for path, data in sorted(readfolder(options.detector, "eu").items()):
        picture = decode(data)
        if picture is None:
            continue
        file = os.path.join("selflabelled", f"{len(names)}.png")
        cv2.imwrite(os.path.join(DATA, file), picture)
        names.append((file, os.path.basename(path)))
        requests.append("\t".join([os.path.join(DATA, file), "0", "0", str(picture.shape[1]), str(picture.shape[0])]))
    readings = readregions(options.build, "eu", requests)
    rows = []
    for index, ((file, name), reading) in enumerate(zip(names, readings)):
        if reading is None or not 4 <= len(reading.text) <= 9 or reading.confidence < options.least:
            os.unlink(os.path.join(DATA, file))
            continue
        split = "validation" if zlib.crc32(name.encode()) % VALIDATIONSHARE == 0 else "training"
        rows.append((file, reading.text, split, "eu"))
        if split == "validation":
            picture = cv2.imread(os.path.join(DATA, file), cv2.IMREAD_COLOR)
            spoilt = plates.cutoutsample(np.random.default_rng([11, index]), picture, spoiltshare=1.0)
            cv2.imwrite(os.path.join(DATA, file.replace(".png", "-spoilt.png")), spoilt)
    with open(os.path.join(DATA, plates.SELFLABELLED), "w") as out:
        out.writelines("\t".join(row) + "\n" for row in rows)
    confidences = np.array([r.confidence for r in readings if r is not None])
    print(f"{len(rows)} of {len(names)} cut-outs kept (median confidence of all {np.median(confidences):.2f}), "
          f"{sum(r[2] == 'validation' for r in rows)} of them validation")


if __name__ == "__main__":
    main()
