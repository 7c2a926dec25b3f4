"""What the tests of the Python package share: drawn car pictures, the
tool platefind of the same build, and comparing plates."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
from typing import Dict, List, Sequence, Tuple

import cv2
import numpy
import pytest

import plateview

PLATE_GREY = (225, 228, 230)  # BGR, the plate's light background
STROKE_GREY = (30, 30, 30)    # BGR, the characters
CAR_BODY = (70, 45, 35)       # BGR, a dark blue car

# (centre x, centre y, width, height) in pixels of an 800 x 600 picture:
# two upright plates, one larger than the other.
TWO_PLATES = [(250, 200, 150, 32), (560, 430, 170, 36)]

# Variant 1 seeds its random numbers from the clock's seconds: comparing two
# of its runs needs the clock frozen, as CTest freezes it with libfaketime.
frozen_clock = pytest.mark.skipif(
    "FAKETIME" not in os.environ,
    reason="variant 1 seeds from the clock: run under libfaketime with a frozen clock (CTest does)")
ENGINES = [pytest.param("v1", marks=frozen_clock), "v2", "v3"]


def plate_face(width: int, height: int) -> numpy.ndarray:
    """An upright plate: seven characters of vertical and horizontal strokes."""
    face = numpy.empty((height, width, 3), numpy.uint8)
    face[:] = PLATE_GREY
    pitch = width / 8.0
    stroke = max(2, height // 8)
    top, bottom = height // 5, height - height // 5
    for c in range(7):
        left, right = int(pitch * (c + 0.6)), int(pitch * (c + 1.4))
        face[top:bottom, left:left + stroke] = STROKE_GREY
        face[top:bottom, right - stroke:right] = STROKE_GREY
        middle = top if c % 2 else (top + bottom) // 2
        face[middle:middle + stroke, left:right] = STROKE_GREY
    return face


def draw_car(plates: Sequence[Tuple[int, int, int, int]], size: Tuple[int, int] = (800, 600),
             texture: int = 1) -> numpy.ndarray:
    """A car-like BGR scene: a softly textured background, a dark body three
    plates wide and five high around each plate, the plates upright."""
    width, height = size
    noise = numpy.random.default_rng(texture).normal(0.0, 6.0, (height, width, 3))
    background = cv2.GaussianBlur(noise, (5, 5), 0) + (110 + 40.0 * numpy.arange(height) / height)[:, None, None]
    picture = numpy.clip(numpy.rint(background), 0, 255).astype(numpy.uint8)
    for x, y, w, h in plates:
        picture[y - 5 * h // 2:y + 5 * h // 2, x - 3 * w // 2:x + 3 * w // 2] = CAR_BODY
        picture[y - h // 2:y - h // 2 + h, x - w // 2:x - w // 2 + w] = plate_face(w, h)
    return picture


def write_picture(path: pathlib.Path, picture: numpy.ndarray) -> pathlib.Path:
    assert cv2.imwrite(str(path), picture), f"cannot write {path}"
    return path


@pytest.fixture
def car(tmp_path: pathlib.Path) -> pathlib.Path:
    """car.jpg in the test's folder, with the two plates."""
    return write_picture(tmp_path / "car.jpg", draw_car(TWO_PLATES))


def platefind(arguments: List[str], cwd: pathlib.Path) -> subprocess.CompletedProcess:
    """The tool platefind of this build, run in cwd."""
    folder = os.environ.get("PLATEVIEW_BIN")
    if not folder:
        pytest.fail("PLATEVIEW_BIN names no folder: set it to the build's bin folder, which holds platefind")
    return subprocess.run([os.path.join(folder, "platefind"), *arguments], cwd=cwd, capture_output=True,
                          text=True, check=False)


def json_lines(text: str) -> List[Dict]:
    return [json.loads(line) for line in text.splitlines()]


def assert_same_plates(found: List[plateview.Plate], expected: List[plateview.Plate]) -> None:
    """The same plates in the same order: numbers, places, scores, crops."""
    assert [p.number for p in found] == [p.number for p in expected]
    assert [p.box for p in found] == [p.box for p in expected]
    assert [p.score for p in found] == [p.score for p in expected]
    for plate, other in zip(found, expected):
        numpy.testing.assert_array_equal(plate.corners, other.corners)
        numpy.testing.assert_array_equal(plate.crop, other.crop)
