"""Prepares the training data: reads the seven source repositories (clones or
bare git directories), writes every scene photo with its plate boxes, the
plate cut-outs that are pasted over plates in training, and the scenes
without plates, all under one data folder.

    python3 train/prepare.py --openlpr DIR --romanian DIR --kaggle DIR --openalpr DIR \
        --parkinglot DIR --usplates DIR --openimages DIR [--data train/data]

The photos are re-encoded with their long side at most 1024 pixels (the
boxes scaled with them), so that training decodes them fast; the sets that
were stretched to squares get their width back first. Every source is split
into training and validation once, here, by the rules in README.md.
"""
import argparse
import hashlib
import json
import os
import sqlite3
import subprocess
import sys
import xml.etree.ElementTree as ET
from concurrent.futures import ProcessPoolExecutor

import cv2
import numpy as np

LONGSIDE = 1024  # pixels: the longest side a stored scene keeps
JPEGQUALITY = 92


class Repository:
    """Reads files of one commit of a git repository."""

    def __init__(self, path):
        gitdir = os.path.join(path, ".git")
        self.gitdir = gitdir if os.path.isdir(gitdir) else path
        self.reader = subprocess.Popen(["git", "--git-dir", self.gitdir, "cat-file", "--batch"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def names(self, folder=""):
        listing = subprocess.run(["git", "--git-dir", self.gitdir, "ls-tree", "-r", "-z", "--name-only", "HEAD", "--",
                                  folder], check=True, capture_output=True).stdout
        return sorted(n.decode() for n in listing.split(b"\0") if n)

    def read(self, name):
        """The file's bytes, or None when the snapshot lacks its content."""
        self.reader.stdin.write(f"HEAD:{name}\n".encode())
        self.reader.stdin.flush()
        header = self.reader.stdout.readline().split()
        if len(header) < 3 or header[1] != b"blob":
            return None
        size = int(header[2])
        data = self.reader.stdout.read(size)
        self.reader.stdout.read(1)
        return data


def decode(data):
    if data is None:
        return None
    return cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR)


def storescene(args):
    """Writes one scene, widened by its factor, shrunk to LONGSIDE; returns
    its record or None."""
    data, path, boxes, record, widening = args
    picture = decode(data)
    if picture is None:
        return None
    if widening != 1.0:
        picture = cv2.resize(picture, (round(picture.shape[1] * widening), picture.shape[0]),
                             interpolation=cv2.INTER_LINEAR)
        boxes = [(x * widening, y, w * widening, h) for x, y, w, h in boxes]
    height, width = picture.shape[:2]
    scale = min(1.0, LONGSIDE / max(height, width))
    if scale < 1.0:
        picture = cv2.resize(picture, (round(width * scale), round(height * scale)), interpolation=cv2.INTER_AREA)
    kept = []
    for x, y, w, h in boxes:
        x0, y0 = max(0.0, x * scale), max(0.0, y * scale)
        x1, y1 = min(picture.shape[1], (x + w) * scale), min(picture.shape[0], (y + h) * scale)
        if x1 - x0 >= 2 and y1 - y0 >= 2:
            kept.append([round(x0, 2), round(y0, 2), round(x1 - x0, 2), round(y1 - y0, 2)])
    if boxes and not kept:
        return None
    os.makedirs(os.path.dirname(path), exist_ok=True)
    cv2.imwrite(path, picture, [cv2.IMWRITE_JPEG_QUALITY, JPEGQUALITY])
    return dict(record, boxes=kept, width=picture.shape[1], height=picture.shape[0])


def stable(name, share):
    """True for a fixed share of names, the same on every run."""
    return int(hashlib.sha1(name.encode()).hexdigest()[:8], 16) / 0xFFFFFFFF < share


def openlprscenes(repo):
    """The dataset's own split: train.db for training, val.db for validation."""
    for split, db, folder in (("train", "train.db", "train"), ("val", "val.db", "val")):
        path = f"/tmp/plateview-prepare-{os.getpid()}.db"
        with open(path, "wb") as out:
            out.write(repo.read(db))
        rows = sqlite3.connect(path).execute(
            "select filename, imgareas from annotations where isdeleted = 0 and isbackground = 0").fetchall()
        os.unlink(path)
        for filename, areas in rows:
            boxes = [(a["x"], a["y"], a["width"], a["height"]) for a in json.loads(areas or "[]")]
            if boxes:
                yield f"{folder}/{filename}", boxes, split


ROMANIANVALIDATION = ("dayride_type1_002", "dayride_type1_003")  # videos held out whole


def romanianscenes(repo):
    """Pascal VOC boxes; frames of the same video stay on one side."""
    for name in repo.names("dataset"):
        if "/annots/" not in name:
            continue
        root = ET.fromstring(repo.read(name))
        boxes = []
        for box in root.iter("bndbox"):
            x0, y0, x1, y1 = (float(box.find(k).text) for k in ("xmin", "ymin", "xmax", "ymax"))
            boxes.append((x0, y0, x1 - x0, y1 - y0))
        image = name.replace("/annots/", "/images/")[:-len(".xml")] + ".jpg"
        video = os.path.basename(image).split(".mp4")[0]
        if boxes:
            yield image, boxes, "val" if video in ROMANIANVALIDATION else "train"


def yoloboxes(text, width, height, plateclass=0):
    """The boxes of one class of a YOLO label file, in pixels."""
    boxes = []
    for line in text.decode().split("\n"):
        fields = line.split()
        if len(fields) == 5 and int(fields[0]) == plateclass:
            cx, cy, w, h = (float(v) for v in fields[1:])
            boxes.append(((cx - w / 2) * width, (cy - h / 2) * height, w * width, h * height))
    return boxes


def kagglescenes(repo):
    """YOLO boxes; the same photo appears several times (also across the
    set's own train and test folders): each distinct photo is kept once,
    chosen by its decoded pixels, and split by them."""
    seen = set()
    folder = "finalfinal/yolo_model_data"
    for name in repo.names(f"{folder}/images"):
        data = repo.read(name)
        picture = decode(data)
        if picture is None:
            continue
        thumbnail = cv2.resize(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY), (16, 16), interpolation=cv2.INTER_AREA)
        key = hashlib.sha1((thumbnail // 16).tobytes()).hexdigest()
        if key in seen:
            continue
        seen.add(key)
        label = os.path.splitext(name.replace("/images/", "/labels/"))[0] + ".txt"
        text = repo.read(label)
        if text is None:
            continue
        boxes = yoloboxes(text, picture.shape[1], picture.shape[0])
        if boxes:
            yield name, boxes, "val" if stable(key, 0.15) else "train", data


def rotatedcopy(picture):
    """True for a copy turned by the set's augmentation: black fills at
    least two of its corners."""
    corners = [picture[:8, :8], picture[:8, -8:], picture[-8:, :8], picture[-8:, -8:]]
    return sum(float(np.median(c)) <= 10 for c in corners) >= 2


def squaredscenes(repo, folder, plateclass):
    """YOLO boxes of photos stretched to squares, on the set's own split: its
    train folder for training, valid and test for validation; without the
    copies that the set's augmentation turned, whose upright boxes are looser
    than the plates."""
    for split, part in (("train", "train"), ("val", "valid"), ("val", "test")):
        for name in repo.names(f"{folder}{part}/images"):
            data = repo.read(name)
            picture = decode(data)
            if picture is None or rotatedcopy(picture):
                continue
            text = repo.read(os.path.splitext(name.replace("/images/", "/labels/"))[0] + ".txt")
            boxes = yoloboxes(text, picture.shape[1], picture.shape[0], plateclass) if text else []
            if boxes:
                yield name, boxes, split, data


def parkinglotscenes(repo):
    return squaredscenes(repo, "", plateclass=0)


def openimagesscenes(repo):
    return squaredscenes(repo, "Lp/", plateclass=0)


# How much wider than its stored square a stretched photo was: US plates are
# 2:1, and the parking-lot boxes are a median 1.41:1; the Open Images photos
# are mostly 4:3.
WIDENING = {"parkinglot": 1.4, "openimages": 4 / 3}
USCUTOUTSIZE = (256, 128)  # pixels: the US cut-outs, stored squeezed to 224 x 128, at a plate's 2:1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--openlpr", required=True, help="faisalthaheem/open-lpr-dataset-plate-detection")
    parser.add_argument("--romanian", required=True, help="RobertLucian/license-plate-dataset")
    parser.add_argument("--kaggle", required=True, help="UBela/BV-ML-CV-Praktikum")
    parser.add_argument("--openalpr", required=True, help="openalpr/train-detector (its data folders only)")
    parser.add_argument("--parkinglot", required=True, help="AbdulQayyumAhmed/NUMBER-PLATE-DETECTOR (its data folders only)")
    parser.add_argument("--usplates", required=True, help="AndrewRademacher/license_plates (data/plates only)")
    parser.add_argument("--openimages", required=True, help="TechKhid/LicensePlateDetection (Lp/ only)")
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"))
    options = parser.parse_args()

    jobs = []
    for source, path, scenes in (("openlpr", options.openlpr, openlprscenes),
                                 ("romanian", options.romanian, romanianscenes),
                                 ("kaggle", options.kaggle, kagglescenes),
                                 ("parkinglot", options.parkinglot, parkinglotscenes),
                                 ("openimages", options.openimages, openimagesscenes)):
        repo = Repository(path)
        for found in scenes(repo):
            name, boxes, split = found[:3]
            data = found[3] if len(found) > 3 else repo.read(name)
            if data is None:
                print(f"{source}: {name} is missing from the snapshot, skipped", file=sys.stderr)
                continue
            stem = os.path.splitext(name)[0].replace("/", "_").replace("#", "_")
            jobs.append((data, os.path.join(options.data, "scenes", source, stem + ".jpg"), boxes,
                         dict(file=f"scenes/{source}/{stem}.jpg", source=source, split=split),
                         WIDENING.get(source, 1.0)))

    # Scenes without plates, and the plate cut-outs pasted in training.
    alpr = Repository(options.openalpr)
    for name in alpr.names("raw-neg"):
        stem = os.path.splitext(os.path.basename(name))[0]
        jobs.append((alpr.read(name), os.path.join(options.data, "scenes", "negative", stem + ".jpg"), [],
                     dict(file=f"scenes/negative/{stem}.jpg", source="negative",
                          split="val" if stable(stem, 0.1) else "train"), 1.0))
    cutouts = []
    for kind in ("br", "eu", "eu2"):
        for name in alpr.names(kind):
            picture = decode(alpr.read(name))
            if picture is None or min(picture.shape[:2]) < 12:
                continue
            stem = hashlib.sha1(name.encode()).hexdigest()[:16]
            path = os.path.join(options.data, "cutouts", kind, stem + ".png")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            cv2.imwrite(path, picture)
            cutouts.append(dict(file=f"cutouts/{kind}/{stem}.png", kind=kind,
                                split="val" if stable(stem, 0.1) else "train"))
    # US cut-outs, the set's own split (its valid and test folders for validation).
    usplates = Repository(options.usplates)
    for name in usplates.names("data/plates"):
        part = name.split("/")[2] if name.count("/") >= 4 else ""
        picture = decode(usplates.read(name)) if part in ("train", "valid", "test") else None
        if picture is None:
            continue
        stem = hashlib.sha1(name.encode()).hexdigest()[:16]
        path = os.path.join(options.data, "cutouts", "us", stem + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        cv2.imwrite(path, cv2.resize(picture, USCUTOUTSIZE, interpolation=cv2.INTER_LINEAR))
        cutouts.append(dict(file=f"cutouts/us/{stem}.png", kind="us", split="train" if part == "train" else "val"))

    with ProcessPoolExecutor() as pool:
        records = [r for r in pool.map(storescene, jobs, chunksize=16) if r is not None]
    with open(os.path.join(options.data, "scenes.json"), "w") as out:
        json.dump(records, out, indent=0)
    with open(os.path.join(options.data, "cutouts.json"), "w") as out:
        json.dump(cutouts, out, indent=0)
    for source in ("openlpr", "romanian", "kaggle", "parkinglot", "openimages", "negative"):
        for split in ("train", "val"):
            chosen = [r for r in records if r["source"] == source and r["split"] == split]
            print(f"{source} {split}: {len(chosen)} photos, {sum(len(r['boxes']) for r in chosen)} plates")
    for kind in ("br", "eu", "eu2", "us"):
        print(f"cut-outs {kind}: {sum(c['kind'] == kind for c in cutouts)}")


if __name__ == "__main__":
    main()
