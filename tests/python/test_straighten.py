"""The reader's training straightens its samples with the library's own
straightening: train/reader/plates.py gives, byte for byte, the picture that
plateview.read reads of a region, for small regions and for large ones that
the library shrinks by a whole factor first; and a two-line plate's lines
as the library reads them apart."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import cv2
import numpy
import pytest

import plateview
from conftest import text_face, write_picture
from plateview import _plateview

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "train" / "reader"))
import plates  # noqa: E402  (the reader's training samples)

PICTURE_SIZE = (1600, 900)  # width, height in pixels
TEXT = "KB472TX"

# (name, plate's centre x, y, width, height, turn in degrees, the corner
# the region's corners start at): a plate 1000 pixels wide is shrunk by a whole factor
# before the warp, one 60 wide is not.
REGIONS = [
    ("small", 300, 200, 60, 14, 0.0, 0),
    ("medium, turned", 700, 300, 180, 40, 6.0, 1),
    ("large, shrunk by 4", 800, 650, 1000, 220, -2.0, 2),
    ("large, other way round", 800, 650, 1010, 224, 1.5, 3),
]


def plate_picture(x, y, width, height, turn):
    """A grey scene with the plate's face warped onto its turned corners."""
    picture = numpy.full((PICTURE_SIZE[1], PICTURE_SIZE[0], 3), 96, numpy.uint8)
    face = text_face(TEXT, width, height)
    corners = cv2.boxPoints(((x, y), (width, height), turn)).astype(numpy.float32)  # bottom-left first
    flat = numpy.float32([[0, height], [0, 0], [width, 0], [width, height]])
    transform = cv2.getPerspectiveTransform(flat, corners)
    warped = cv2.warpPerspective(face, transform, PICTURE_SIZE, flags=cv2.INTER_LINEAR)
    mask = cv2.warpPerspective(numpy.full((height, width), 255, numpy.uint8), transform, PICTURE_SIZE)
    picture[mask > 0] = warped[mask > 0]
    return picture, corners


def read_straightened(picture: numpy.ndarray, folder: pathlib.Path):
    """The first text and confidence that the library's tool readregions gives
    for a picture already straightened."""
    path = write_picture(folder / "straightened.png", picture)
    program = os.path.join(os.environ["PLATEVIEW_BIN"], "readregions")
    line = subprocess.run([program], input=f"{path}\n", capture_output=True, text=True, check=True).stdout
    text, confidence = line.split("\t")[:2]
    return text, float(confidence)


def two_line_picture(top: str, bottom: str, box):
    """A grey scene with a white square plate of two lines of Hershey lettering
    in the upright box (x, y, width, height)."""
    picture = numpy.full((PICTURE_SIZE[1], PICTURE_SIZE[0], 3), 96, numpy.uint8)
    x, y, width, height = box
    picture[y:y + height // 2, x:x + width] = text_face(top, width, height // 2)
    picture[y + height // 2:y + height, x:x + width] = text_face(bottom, width, height - height // 2)
    return picture


@pytest.mark.parametrize("name, x, y, width, height, turn, first", REGIONS, ids=[r[0] for r in REGIONS])
def test_training_straightens_as_the_library_reads(tmp_path, name, x, y, width, height, turn, first):
    picture, corners = plate_picture(x, y, width, height, turn)
    corners = numpy.roll(corners, -first, axis=0)
    training = plates.straighten(picture, corners)
    library = _plateview._straighten(picture, corners.reshape(-1).tolist())
    assert training.shape == library.shape == (32, 128) and training.dtype == numpy.uint8
    numpy.testing.assert_array_equal(training, library)
    # What the straightening gives is what the reader reads of the region.
    reading = plateview.read(picture, corners.tolist())
    assert reading.text == TEXT
    text, confidence = read_straightened(library, tmp_path)
    assert text == reading.text
    assert confidence == pytest.approx(reading.confidence, rel=1e-5)


def test_a_two_line_plates_lines_straighten_as_the_library_reads_them(tmp_path):
    box = (500, 300, 150, 110)
    picture = two_line_picture("UXG", "6384", box)
    x, y, width, height = box
    corners = [x, y + height, x, y, x + width, y, x + width, y + height]
    top, bottom = _plateview._straightenlines(picture, corners)
    assert top.shape == bottom.shape == (32, 128)
    assert read_straightened(top, tmp_path)[0] == "UXG"
    assert read_straightened(bottom, tmp_path)[0] == "6384"
    assert plateview.read(picture, box).text == "UXG6384"


@pytest.mark.parametrize("picture, corners, error", [
    (numpy.zeros((40, 40), numpy.uint8), [1, 1, 30, 1, 30, 20, 1, 20], plateview.PictureError),
    (numpy.zeros((40, 40, 3), numpy.uint8), [1, 1, 30, 1, 30, 20], ValueError),
    (numpy.zeros((40, 40, 3), numpy.uint8), [1, 1, 1, 1, 1, 1, 1, 1], ValueError),
    (numpy.zeros((40, 40, 3), numpy.uint8), [100, 100, 130, 100, 130, 120, 100, 120], ValueError),
], ids=["grey picture", "three corners", "no area", "outside the picture"])
def test_a_region_that_cannot_be_straightened_is_refused(picture, corners, error):
    with pytest.raises(error):
        _plateview._straighten(picture, corners)
