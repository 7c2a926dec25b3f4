"""Measures a model of variant 3 as the engine runs it: recall at IoU >= 0.5
(or --iou) of the crop boxes against the plate boxes, and crops that match no
plate, per source and per score threshold.

    python3 train/evaluate.py [--onnx platefindv3/platefindv3.onnx] [--split val]
    python3 train/evaluate.py --photos DIR     # NAME.jpg with NAME.txt: NAME.jpg x y w h TEXT per plate
    python3 train/evaluate.py --paste holder --iou 0.7   # how tight the boxes of level plates are
    python3 train/evaluate.py --paste oneline   # one-line cut-outs in holders: how tall their boxes are
    python3 train/evaluate.py --paste grille    # the split's cut-outs as front plates under a grille
    python3 train/evaluate.py --paste framedus  # the split's US cut-outs in frames with dealer lettering
    python3 train/evaluate.py --paste twoline   # rendered two-line plates over the split's plates
    python3 train/evaluate.py --falsecrops DIR  # also writes each crop that matches no plate to DIR

Besides the sources, the split's plates of the groups in validationgroups.tsv
(front plates under a grille, two-line plates, judged by eye) are counted as
groups of their own, without crops per photo. IoU is the mean over the plates
of the best overlap of a crop with the plate; height, the mean over the plates
found of that crop's height over the plate's (above 1: boxes taller than the
plate, as a box that takes in a holder or a grille is).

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


GROUPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "validationgroups.tsv")


def readgroups(path=GROUPS):
    """{(scene file, box index): [group, ...]} of the groups' table."""
    groups = defaultdict(list)
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                group, scene, index = line.rstrip("\n").split("\t")
                groups[(scene, int(index))].append(group)
    return groups


def splitphotos(data, split):
    import json
    with open(os.path.join(data, "scenes.json")) as f:
        for r in json.load(f):
            if r["split"] == split:
                yield r["source"], os.path.join(data, r["file"]), r["boxes"]


# How --paste covers the plates, as changes to the first leg of the recipe
# main: the cut-outs of the split in ordinary holders, or none, as the first
# leg trains; under a radiator grille; US cut-outs in frames with a
# dealer's lettering; rendered two-line plates, half of them in a holder.
PASTES = {
    "bare": dict(holdershare=0.0),
    "holder": dict(holdershare=1.0),
    "oneline": dict(holdershare=1.0, cutoutkinds={"br": 0.4, "eu": 0.25, "us": 0.35}),
    "grille": dict(holdershare=1.0, grilleshare=1.0),
    "framedus": dict(holdershare=1.0, dealershare=1.0, cutoutkinds={"us": 1.0}),
    "twoline": dict(holdershare=0.5, cutoutkinds={"twoline": 1.0}),
}


def pastedphotos(photos, data, split, paste):
    """The photos with every plate covered as PASTES[paste] says, level, as
    training pastes them, each as large as the plate it covers with its holder
    around it; the boxes are the pasted plates' own edges, so they are tight
    whatever the annotation was."""
    import dataclasses
    import recipes
    import samples
    sampling = dataclasses.replace(recipes.firstsampling(recipes.loadrecipe("main")), tiltspread=0.0,
                                   holderoutside=True, **PASTES[paste])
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
    parser.add_argument("--paste", choices=sorted(PASTES),
                        help="cover the split's plates, level: with the split's cut-outs, bare, in a holder or "
                             "in a holder under a grille; with US cut-outs in dealer frames; or with rendered "
                             "two-line plates")
    parser.add_argument("--falsecrops", help="a folder to write each crop that matches no plate to, at the first "
                                             "threshold, for judging by eye")
    parser.add_argument("--shrink", type=float, default=1.0,
                        help="shrink every photo by this factor within a frame of its own size, filled by "
                             "mirroring it: the same scenes with smaller plates")
    options = parser.parse_args()

    thresholds = [float(t) for t in options.thresholds.split(",")]
    detector = readmodel(options.onnx, enginedetector(options.build))
    detector.score_threshold = min(thresholds)
    photos = folderphotos(options.photos) if options.photos else splitphotos(options.data, options.split)
    if options.paste:
        photos = pastedphotos(photos, options.data, options.split, options.paste)
    else:
        photos = ((source, path, cv2.imread(path, cv2.IMREAD_COLOR), boxes) for source, path, boxes in photos)
    groups = {} if options.photos or options.paste else readgroups()
    plates, found, photocount, crops, wrong, overlaps, heights = (defaultdict(int) for _ in range(7))
    if options.falsecrops:
        os.makedirs(options.falsecrops, exist_ok=True)
    for source, path, picture, boxes in photos:
        if options.shrink != 1.0:
            height, width = picture.shape[:2]
            small = cv2.resize(picture, None, fx=options.shrink, fy=options.shrink, interpolation=cv2.INTER_AREA)
            picture = cv2.copyMakeBorder(small, 0, height - small.shape[0], 0, width - small.shape[1],
                                         cv2.BORDER_REFLECT)
            boxes = [[v * options.shrink for v in b] for b in boxes]
        scene = os.path.relpath(path, options.data)
        # One run at the lowest threshold holds the plates of every higher
        # one: the engine suppresses overlaps after its threshold, where a box
        # is kept or not by the boxes that score higher, which a higher
        # threshold keeps too. Its scores compare in single precision.
        detections = detector.detect(picture)
        for t in thresholds:
            chosen = [d[1:] for d in detections if d[0] >= np.float32(t)]
            key = (source, t)
            photocount[key] += 1
            crops[key] += len(chosen)
            unmatched = [c for c in chosen if not any(iou(c, b) >= options.iou for b in boxes)]
            wrong[key] += len(unmatched)
            for index, b in enumerate(boxes):
                best, crop = max(((iou(c, b), c) for c in chosen), default=(0.0, None), key=lambda p: p[0])
                for k in [key] + [(g, t) for g in groups.get((scene, index), [])]:
                    plates[k] += 1
                    found[k] += best >= options.iou
                    overlaps[k] += best
                    heights[k] += crop[3] / b[3] if best >= options.iou else 0.0
                if options.misses and t == thresholds[0] and best < options.iou:
                    print(f"missed {path} {b} best IoU {best:.2f}")
            if options.falsecrops and t == thresholds[0]:
                writefalsecrops(options.falsecrops, path, picture, unmatched)
    print(f"{'source':10} {'threshold':>9} {'photos':>7} {'plates':>7} {'recall':>7} {'IoU':>5} {'height':>6} "
          f"{'crops/photo':>11} {'no plate/photo':>14}")
    for source in sorted({k[0] for k in plates} | {k[0] for k in photocount}):
        for t in thresholds:
            k = (source, t)
            recall = 100.0 * found[k] / plates[k] if plates[k] else float("nan")
            meaniou = overlaps[k] / plates[k] if plates[k] else float("nan")
            height = heights[k] / found[k] if found[k] else float("nan")
            perphoto = (f"{crops[k] / photocount[k]:11.2f} {wrong[k] / photocount[k]:14.3f}" if photocount[k]
                        else f"{'-':>11} {'-':>14}")
            print(f"{source:10} {t:9.2f} {photocount[k] or '-':>7} {plates[k]:7} {recall:6.1f}% {meaniou:5.2f} "
                  f"{height:6.2f} {perphoto}")


def writefalsecrops(folder, path, picture, unmatched):
    """Each crop box that matches no plate, cut from the picture with half
    its size around it and marked, as NAME_N.jpg."""
    stem = os.path.splitext(os.path.basename(path))[0]
    for n, (x, y, w, h) in enumerate(unmatched):
        x0, y0 = int(max(0, x - w / 2)), int(max(0, y - h / 2))
        x1, y1 = int(min(picture.shape[1], x + 1.5 * w)), int(min(picture.shape[0], y + 1.5 * h))
        view = picture[y0:y1, x0:x1].copy()
        cv2.rectangle(view, (int(x - x0), int(y - y0)), (int(x + w - x0), int(y + h - y0)), (0, 255, 0), 1)
        cv2.imwrite(os.path.join(folder, f"{stem}_{n}.jpg"), view)

if __name__ == "__main__":
    main()
