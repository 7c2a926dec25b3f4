"""Measures the exported detector as the engine runs it: recall at IoU >= 0.5
(or --iou) of the crop boxes against the plate boxes, and crops that match no
plate, per source and per score threshold.

    python3 train/evaluate.py [--onnx platefindv3/platefindv3.onnx] [--split val]
    python3 train/evaluate.py --photos DIR     # NAME.jpg with NAME.txt: NAME.jpg x y w h TEXT per plate
    python3 train/evaluate.py --paste holder --iou 0.7   # how tight the boxes of level plates are

The decoding here follows the engine's stages (platefindv3/stages.h): the
same scale, padding, peaks, suppression, second look at small boxes and
margin."""
import argparse
import glob
import os
from collections import defaultdict

import cv2
import numpy as np

NETWORKSIDE = 640  # input pixels: the long side a photo is searched at; a smaller photo is enlarged to it
LARGEPHOTODIVISOR = 2  # a photo of more than twice that is searched at half its size
AREASCALE = 0.5  # shrinking by this factor or more averages areas, else it is bilinear
GRID = 32  # the network's input is padded to a multiple of this
STRIDE = 4
SUPPRESSIOU = 0.3
MAXPLATES = 16
MARGIN = 0.05  # of the box's height, on every side of a crop
CANDIDATESCORE = 0.2  # a cell scoring this is a candidate; the thresholds apply to the final scores
SMALLWIDTH = 64.0  # network pixels: a narrower box is looked at again ...
ZOOMEDWIDTH = 80.0  # ... enlarged to about this width (network pixels) ...
MOSTZOOM = 4.0  # ... by at most this many times the search's scale ...
PATCHSIDE = 160  # ... in a patch of this side (network pixels) ...
CENTRECELLS = 10  # ... whose best cell this near its centre gives the box ...
REFINEDSCORE = 0.2  # ... when it scores at least this


def networkscale(width, height):
    longside = max(width, height)
    side = max(NETWORKSIDE, longside // LARGEPHOTODIVISOR)
    return side / longside


def suppress(found):
    kept = []
    for candidate in found:
        if all(iou(candidate[1:], k[1:]) <= SUPPRESSIOU for k in kept):
            kept.append(candidate)
        if len(kept) == MAXPLATES:
            break
    return kept


def refinesmall(net, picture, found, scale):
    """The second look at boxes narrower than SMALLWIDTH network pixels; their
    score becomes the mean of the search's and the second look's."""
    height, width = picture.shape[:2]
    refined = []
    for score, x, y, w, h in found:
        if w * scale >= SMALLWIDTH:
            refined.append((score, x, y, w, h))
            continue
        zoom = min(max(ZOOMEDWIDTH / w, scale), MOSTZOOM * scale)
        cx, cy, half = x + w / 2, y + h / 2, PATCHSIDE / 2
        transform = np.array([[zoom, 0, half - cx * zoom], [0, zoom, half - cy * zoom]])
        patch = cv2.warpAffine(picture, transform, (PATCHSIDE, PATCHSIDE), flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT)
        net.setInput(cv2.dnn.blobFromImage(patch, 1 / 255.0))
        out = net.forward()[0]
        middle = out.shape[1] // 2
        central = out[0, middle - CENTRECELLS:middle + CENTRECELLS, middle - CENTRECELLS:middle + CENTRECELLS]
        row, column = np.unravel_index(np.argmax(central), central.shape)
        row, column = row + middle - CENTRECELLS, column + middle - CENTRECELLS
        second = float(out[0, row, column])
        score = 0.5 * (score + second)
        if second < REFINEDSCORE:
            refined.append((score, x, y, w, h))
            continue
        px, py = column * STRIDE + STRIDE / 2, row * STRIDE + STRIDE / 2
        l, t, r, b = out[1:, row, column]
        x0, y0 = max(0.0, cx + (px - l - half) / zoom), max(0.0, cy + (py - t - half) / zoom)
        x1, y1 = min(width, cx + (px + r - half) / zoom), min(height, cy + (py + b - half) / zoom)
        refined.append((score, x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else (score, x, y, w, h))
    return refined


def detect(net, picture, threshold):
    """(score, x, y, w, h) of each plate scoring at least threshold, in photo
    pixels, best first."""
    height, width = picture.shape[:2]
    scale = networkscale(width, height)
    size = (max(1, round(width * scale)), max(1, round(height * scale)))
    scaled = picture if size == (width, height) else cv2.resize(
        picture, size, interpolation=cv2.INTER_AREA if scale <= AREASCALE else cv2.INTER_LINEAR)
    padded = np.zeros((-(-size[1] // GRID) * GRID, -(-size[0] // GRID) * GRID, 3), np.uint8)
    padded[:size[1], :size[0]] = scaled
    net.setInput(cv2.dnn.blobFromImage(padded, 1 / 255.0))
    out = net.forward()[0]
    score = out[0]
    peaks = (score >= CANDIDATESCORE) & (score >= cv2.dilate(score, np.ones((3, 3), np.uint8)))
    found = []
    for row, column in zip(*np.nonzero(peaks)):
        cx, cy = column * STRIDE + STRIDE / 2, row * STRIDE + STRIDE / 2
        l, t, r, b = out[1:, row, column]
        x0, y0 = max(0.0, (cx - l) / scale), max(0.0, (cy - t) / scale)
        x1, y1 = min(width, (cx + r) / scale), min(height, (cy + b) / scale)
        if x1 > x0 and y1 > y0:
            found.append((float(score[row, column]), x0, y0, x1 - x0, y1 - y0))
    found.sort(key=lambda f: -f[0])
    kept = [f for f in refinesmall(net, picture, suppress(found), scale) if f[0] >= threshold]
    return suppress(sorted(kept, key=lambda f: -f[0]))


def cropbox(box, width, height):
    x, y, w, h = box
    m = MARGIN * h
    x0, y0 = max(0, int(np.floor(x - m))), max(0, int(np.floor(y - m)))
    x1, y1 = min(width, int(np.ceil(x + w + m))), min(height, int(np.ceil(y + h + m)))
    return x0, y0, x1 - x0, y1 - y0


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
    own edges, so they are tight whatever the annotation was."""
    import samples
    samples.TILTSPREAD = 0.0
    samples.HOLDERSHARE = 1.0 if holder else 0.0
    pastes = samples.PlateSamples(data, split, 0, 1)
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--onnx", default=os.path.join(here, "..", "platefindv3", "platefindv3.onnx"))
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
    net = cv2.dnn.readNetFromONNX(options.onnx)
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
        height, width = picture.shape[:2]
        detections = detect(net, picture, min(thresholds))
        for t in thresholds:
            chosen = [cropbox(d[1:], width, height) for d in detections if d[0] >= t]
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
