"""Measures a model of variant 3 as the engine runs it: recall at IoU >= 0.5
(or --iou) of the crop boxes against the plate boxes, and crops that match no
plate, per source and per score threshold.

    python3 train/evaluate.py [--onnx platefindv3/platefindv3.onnx] [--split val]
    python3 train/evaluate.py --photos DIR     # NAME.jpg with NAME.txt: NAME.jpg x y w h TEXT per plate
    python3 train/evaluate.py --paste holder --iou 0.7   # how tight the boxes of level plates are

The plates are the engine's own: the package plateview of the build in
build/python (or --build DIR) runs variant 3's stages with a network of the
--onnx file, so the project must be built first (see README.md); the model
need not be built in."""
import argparse
import glob
import os
import sys
from collections import defaultdict

import cv2
import numpy as np


def enginedetector(build):
    """The detector of variant 3 (_v3detector) of the package plateview in
    the folder build."""
    sys.path.insert(0, build)
    try:
        import plateview
        from plateview import _plateview
    except ImportError as problem:
        sys.exit(f"evaluate.py: no package plateview in {build} ({problem}): build the project first")
    if os.path.dirname(os.path.dirname(os.path.realpath(plateview.__file__))) != os.path.realpath(build):
        sys.exit(f"evaluate.py: no package plateview in {build}, only in {os.path.dirname(plateview.__file__)}")
    if not hasattr(_plateview, "_v3detector"):
        sys.exit(f"evaluate.py: the package plateview in {build} has no _v3detector: build the project again")
    return _plateview._v3detector


def iou(a, b):
    ix = max(0.0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = ix * iy
    union = a[2] * a[3] + b[2] * b[3] - inter
    return inter / union if union > 0 else 0.0


def splitphotos(data, split):
    import json
    with open(os.path.join(data, "scenes.json")) as f:
        for r in json.load(f):
            if r["split"] == split:
                yield r["source"], os.path.join(data, r["file"]), r["boxes"]


def pastedphotos(photos, data, split, holder):
    """The photos with every plate covered by a cut-out of the split, level,
    in a holder or not, as training pastes them; the boxes are the cut-outs'
    own edges, so they are tight whatever the annotation was. The holders
    are the first leg's, ordinary ones, whatever later legs train on."""
    import dataclasses
    import recipes
    import samples
    sampling = dataclasses.replace(recipes.firstsampling(recipes.loadrecipe("main")), tiltspread=0.0,
                                   holdershare=1.0 if holder else 0.0)
    pastes = samples.PlateSamples(data, split, 0, sampling)
    for index, (source, path, boxes) in enumerate(photos):
        picture = cv2.imread(path, cv2.IMREAD_COLOR)
        rng = np.random.default_rng([7, index])
        boxes = [list(pastes.paste(picture, np.array(b, np.float32), rng)) for b in boxes]
        yield source, path, picture, boxes


def folderphotos(folder):
    for label in sorted(glob.glob(os.path.join(folder, "**", "*.txt"), recursive=True)):
        boxes = []
        with open(label) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 5:
                    boxes.append([float(v) for v in fields[1:5]])
        picture = os.path.splitext(label)[0] + ".jpg"
        if boxes and os.path.exists(picture):
            yield os.path.basename(os.path.dirname(label)), picture, boxes


def readmodel(path, detector):
    """The engine's detector with a network of the ONNX file."""
    try:
        with open(path, "rb") as f:
            return detector(f.read())
    except OSError as problem:
        sys.exit(f"evaluate.py: {path}: {problem.strerror}")
    except ValueError as problem:
        sys.exit(f"evaluate.py: {path}: {problem}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--onnx", default=os.path.join(here, "..", "platefindv3", "platefindv3.onnx"))
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "python"),
                        help="the folder of the built package plateview")
    parser.add_argument("--data", default=os.path.join(here, "data"))
    parser.add_argument("--split", default="val")
    parser.add_argument("--photos", help="a folder of photos with NAME.txt boxes, instead of the split")
    parser.add_argument("--thresholds", default="0.2,0.3,0.4,0.5,0.6")
    parser.add_argument("--misses", action="store_true", help="name each missed plate at the first threshold")
    parser.add_argument("--iou", type=float, default=0.5, help="the overlap with a plate's box that finds it")
    parser.add_argument("--paste", choices=("bare", "holder"),
                        help="cover the split's plates with the split's cut-outs, level, bare or in a holder")
    parser.add_argument("--shrink", type=float, default=1.0,
                        help="shrink every photo by this factor within a frame of its own size, filled by "
                             "mirroring it: the same scenes with smaller plates")
    options = parser.parse_args()

    thresholds = [float(t) for t in options.thresholds.split(",")]
    detector = readmodel(options.onnx, enginedetector(options.build))
    detector.score_threshold = min(thresholds)
    photos = folderphotos(options.photos) if options.photos else splitphotos(options.data, options.split)
    if options.paste:
        photos = pastedphotos(photos, options.data, options.split, options.paste == "holder")
    else:
        photos = ((source, path, cv2.imread(path, cv2.IMREAD_COLOR), boxes) for source, path, boxes in photos)
    plates, found, photocount, crops, wrong = (defaultdict(int) for _ in range(5))
    for source, path, picture, boxes in photos:
        if options.shrink != 1.0:
            height, width = picture.shape[:2]
            small = cv2.resize(picture, None, fx=options.shrink, fy=options.shrink, interpolation=cv2.INTER_AREA)
            picture = cv2.copyMakeBorder(small, 0, height - small.shape[0], 0, width - small.shape[1],
                                         cv2.BORDER_REFLECT)
            boxes = [[v * options.shrink for v in b] for b in boxes]
        # One run at the lowest threshold holds the plates of every higher
        # one: the engine suppresses overlaps after its threshold, where a box
        # is kept or not by the boxes that score higher, which a higher
        # threshold keeps too. Its scores compare in single precision.
        detections = detector.detect(picture)
        for t in thresholds:
            chosen = [d[1:] for d in detections if d[0] >= np.float32(t)]
            key = (source, t)
            photocount[key] += 1
            plates[key] += len(boxes)
            found[key] += sum(any(iou(c, b) >= options.iou for c in chosen) for b in boxes)
            crops[key] += len(chosen)
            wrong[key] += sum(not any(iou(c, b) >= options.iou for b in boxes) for c in chosen)
            if options.misses and t == thresholds[0]:
                for b in boxes:
                    if not any(iou(c, b) >= options.iou for c in chosen):
                        best = max((iou(c, b) for c in chosen), default=0.0)
                        print(f"missed {path} {b} best IoU {best:.2f}")
    print(f"{'source':10} {'threshold':>9} {'photos':>7} {'plates':>7} {'recall':>7} {'crops/photo':>11} {'no plate/photo':>14}")
    for source in sorted({k[0] for k in photocount}):
        for t in thresholds:
            k = (source, t)
            recall = 100.0 * found[k] / plates[k] if plates[k] else float("nan")
            print(f"{source:10} {t:9.2f} {photocount[k]:7} {plates[k]:7} {recall:6.1f}% {crops[k] / photocount[k]:11.2f} "
                  f"{wrong[k] / photocount[k]:14.3f}")


if __name__ == "__main__":
    main()
