"""Reads the reader's data sources and writes train/data/reader/.

    python3 train/reader/prepare.py --detector DIR --ocr DIR [--output train/data/reader]

--detector: openalpr/train-detector (a clone or a bare git directory): only
its data folder br/, whose plate cut-outs carry their text in the file name.
--ocr: openalpr/train-ocr: only its data folders br/chars/ and gb/chars/
(single characters, the file name beginning with the character) and
eu/input/ and fr/input/ (sheets of plate lettering, a Tesseract box file per
sheet). Files are read from each repository's newest commit.

What it writes:
- tiles/SOURCE/N.png and tiles.tsv (path, character, source): character
  pictures in grey, from which plates are composed in training;
- crops/N.png and crops.tsv (path, text, split, kind): the Brazilian plate
  cut-outs, "photo" for the photographed ones and "drawn" for those drawn by
  another program; split by text (a tenth of the texts is validation), so that
  no validation plate is seen in training;
- validation/N.png and validation.tsv (path, text, kind): rendered plates
  straightened as the library straightens them, and the validation cut-outs,
  fixed by the seed;
- validation/twolines-N.png and twolines.tsv (path, x, y, width, height,
  text, kind): rendered two-line plates in their scenes with their upright
  box, the text top line first, which the library reads whole;
- sources.json: the repositories' commits and this code's (provenance.py),
  which train.py copies into its checkpoints.
"""
import argparse
import io
import os
import re
import subprocess
import tarfile
import zlib

import cv2
import numpy as np

import plates
from provenance import codecommit, gitdir, recordsources, repositorycommit

CROPTEXT = re.compile(r"_([A-Z]{3}[0-9]{4})\.JPG_", re.IGNORECASE)
DRAWNTEXT = re.compile(r"^pl_([A-Z]{3}[0-9]{4})\.png$")
VALIDATIONSHARE = 10  # one text in this many is validation
RENDEREDVALIDATION = 3000
TWOLINESVALIDATION = 300  # two-line plates, in their scenes, read whole by the library
VALIDATIONSEED = 900001  # far from the training samples' seeds (0 upwards)


def readfolder(repository, folder):
    """Every file under the folder at the newest commit, by its path."""
    archive = subprocess.run(["git", "--git-dir", gitdir(repository), "archive", "HEAD", folder],
                             check=True, capture_output=True).stdout
    files = {}
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        for member in tar.getmembers():
            if member.isfile():
                files[member.name] = tar.extractfile(member).read()
    return files


def decode(data, flags=cv2.IMREAD_COLOR):
    return cv2.imdecode(np.frombuffer(data, np.uint8), flags)


def isvalidation(text):
    return zlib.crc32(text.encode()) % VALIDATIONSHARE == 0


def writecrops(detector, output):
    rows = []
    os.makedirs(os.path.join(output, "crops"), exist_ok=True)
    for path, data in sorted(readfolder(detector, "br").items()):
        name = os.path.basename(path)
        photo, drawn = CROPTEXT.search(name), DRAWNTEXT.match(name)
        if not photo and not drawn:
            continue
        picture = decode(data)
        if picture is None:
            continue
        text = (photo or drawn).group(1).upper()
        file = os.path.join("crops", f"{len(rows)}.png")
        cv2.imwrite(os.path.join(output, file), picture)
        rows.append((file, text, "validation" if isvalidation(text) else "training", "photo" if photo else "drawn"))
    with open(os.path.join(output, "crops.tsv"), "w") as out:
        out.writelines("\t".join(row) + "\n" for row in rows)
    return rows


def chartiles(ocr):
    """(source, character, grey picture) of the single-character folders."""
    for source in ("br", "gb"):
        for path, data in sorted(readfolder(ocr, f"{source}/chars").items()):
            character = os.path.basename(path)[:2]
            if len(character) < 2 or character[1] != "-" or not character[0].isalnum():
                continue
            picture = decode(data, cv2.IMREAD_GRAYSCALE)
            if picture is not None:
                yield f"{source}chars", character[0].upper(), picture


def sheettiles(ocr):
    """(source, character, grey picture) of every box of the lettering sheets:
    Tesseract boxes count y from the sheet's bottom."""
    for folder in ("eu/input", "fr/input"):
        files = readfolder(ocr, folder)
        for path in sorted(p for p in files if p.endswith(".box")):
            sheet = decode(files[path[:-4] + ".tif"], cv2.IMREAD_GRAYSCALE)
            source = os.path.basename(path).split(".")[1]
            height = sheet.shape[0]
            for line in files[path].decode("utf-8", "replace").splitlines():
                fields = line.split()
                if len(fields) < 5 or len(fields[0]) != 1 or not fields[0].isalnum():
                    continue
                left, bottom, right, top = (int(v) for v in fields[1:5])
                tile = sheet[height - top:height - bottom, left:right]
                if tile.size and tile.shape[0] > 8 and tile.shape[1] > 2:
                    yield source, fields[0].upper(), tile


def writetiles(ocr, output):
    rows = []
    for source, character, tile in list(chartiles(ocr)) + list(sheettiles(ocr)):
        if not re.fullmatch(r"[A-Z0-9]", character):
            continue
        folder = os.path.join(output, "tiles", source)
        os.makedirs(folder, exist_ok=True)
        file = os.path.join("tiles", source, f"{len(rows)}.png")
        cv2.imwrite(os.path.join(output, file), tile)
        rows.append((file, character, source))
    with open(os.path.join(output, "tiles.tsv"), "w") as out:
        out.writelines("\t".join(row) + "\n" for row in rows)
    return rows


def writevalidation(output):
    """The validation pictures, as the network sees them."""
    os.makedirs(os.path.join(output, "validation"), exist_ok=True)
    maker = plates.samplemaker(output, "validation")
    rows = []
    for index in range(RENDEREDVALIDATION + len(maker.crops)):
        picture, text, kind = maker.sample(VALIDATIONSEED + index) if index < RENDEREDVALIDATION \
            else maker.cropsample(maker.crops, index - RENDEREDVALIDATION, VALIDATIONSEED + index)
        file = os.path.join("validation", f"{index}.png")
        cv2.imwrite(os.path.join(output, file), picture)
        rows.append((file, text, kind))
    with open(os.path.join(output, "validation.tsv"), "w") as out:
        out.writelines("\t".join(row) + "\n" for row in rows)
    return rows


def writetwolines(output):
    """The two-line validation plates: scenes with the plate's upright box,
    which evaluate.py has the library read whole."""
    maker = plates.samplemaker(output, "validation")
    rows = []
    for index in range(TWOLINESVALIDATION):
        scene, box, text, kind = maker.twolinesvalidation(VALIDATIONSEED + RENDEREDVALIDATION + len(maker.crops) + index)
        file = os.path.join("validation", f"twolines-{index}.png")
        cv2.imwrite(os.path.join(output, file), scene)
        rows.append((file, *(str(v) for v in box), text, kind))
    with open(os.path.join(output, "twolines.tsv"), "w") as out:
        out.writelines("\t".join(row) + "\n" for row in rows)
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--detector", required=True)
    parser.add_argument("--ocr", required=True)
    parser.add_argument("--output", default=os.path.join(here, "..", "data", "reader"))
    options = parser.parse_args()
    crops = writecrops(options.detector, options.output)
    print(f"{len(crops)} Brazilian cut-outs, {sum(r[2] == 'validation' for r in crops)} of them validation")
    tiles = writetiles(options.ocr, options.output)
    print(f"{len(tiles)} character pictures from {len(set(r[2] for r in tiles))} sources")
    validation = writevalidation(options.output)
    print(f"{len(validation)} validation pictures")
    print(f"{len(writetwolines(options.output))} two-line validation plates")
    recordsources(options.output, {"train-detector": repositorycommit(options.detector),
                                   "train-ocr": repositorycommit(options.ocr), "prepared by": codecommit()})


if __name__ == "__main__":
    main()
