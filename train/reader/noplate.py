"""Measures how often the reader judges real plates to hold no plate, and how
surely: every cut-out of the real plate sets below is read whole through the
built library (build/bin/readregions), and the readings that are the empty
text are counted, with those at a confidence of at least --sure (0.9).

    python3 train/reader/noplate.py --usplates DIR --detector DIR --chinese DIR [--build build] [--list]

--usplates: AndrewRademacher/license_plates (its data/plates/valid/ and
test/, US cut-outs stored as 224 x 128 and widened back to 256 x 128);
--detector: openalpr/train-detector (br/ and eu/, the validation tenth by
file name as selflabel.py takes it, and eu2/, two-line European plates);
--chinese: sirius-ai/LPRNet_Pytorch (data/test/, Chinese plates: Latin
lettering after a first character the reader does not know, so they measure
only whether lettering is judged a plate). Every one of these is a plate."""
import argparse
import os
import tempfile
import zlib

import cv2

from evaluate import readregions
from prepare import VALIDATIONSHARE, decode, readfolder

HERE = os.path.dirname(os.path.abspath(__file__))
USSIZE = (256, 128)  # the US cut-outs' width and height as photographed


def cutouts(options):
    """(group, name, picture) of every cut-out."""
    for split in ("valid", "test"):
        for path, data in sorted(readfolder(options.usplates, f"data/plates/{split}").items()):
            picture = decode(data)
            if picture is not None:
                yield "US cut-outs", path, cv2.resize(picture, USSIZE, interpolation=cv2.INTER_AREA)
    for folder, group in (("br", "Brazilian cut-outs"), ("eu", "European cut-outs"), ("eu2", "two-line European")):
        for path, data in sorted(readfolder(options.detector, folder).items()):
            picture = decode(data)
            held = zlib.crc32(os.path.basename(path).encode()) % VALIDATIONSHARE == 0
            if picture is not None and (held or folder == "eu2"):
                yield group, path, picture
    for path, data in sorted(readfolder(options.chinese, "data/test").items()):
        picture = decode(data)
        if picture is not None:
            yield "Chinese cut-outs", path, picture


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--usplates", required=True)
    parser.add_argument("--detector", required=True)
    parser.add_argument("--chinese", required=True)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--sure", type=float, default=0.9)
    parser.add_argument("--list", action="store_true", help="name the cut-outs judged no plate surely")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        plates, requests = [], []
        for group, name, picture in cutouts(options):
            file = os.path.join(folder, f"{len(plates)}.png")
            cv2.imwrite(file, picture)
            plates.append((group, name))
            requests.append("\t".join([file, "0", "0", str(picture.shape[1]), str(picture.shape[0])]))
        readings = readregions(options.build, "any", requests)
    groups = {}
    for (group, name), r in zip(plates, readings):
        groups.setdefault(group, []).append((name, r))
    groups["all"] = [pair for pairs in list(groups.values()) for pair in pairs]
    print(f"{'cut-outs':20} {'plates':>6} {'no plate':>9} {'sure':>6}")
    for group, pairs in groups.items():
        empty = [(n, r) for n, r in pairs if r is not None and r.text == ""]
        sure = [(n, r) for n, r in empty if r.confidence >= options.sure]
        print(f"{group:20} {len(pairs):6} {len(empty):9} {len(sure):6}")
        if options.list and group != "all":
            for name, r in sure:
                print(f"    {r.confidence:.3f}  {' '.join(r.alternatives[1:4])}  {name}")


if __name__ == "__main__":
    main()
