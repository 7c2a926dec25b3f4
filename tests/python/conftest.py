"""What the tests of the Python package share: drawn car pictures and videos, the
tool platefind of the same build, and comparing plates."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
from typing import Dict, List, NamedTuple, Sequence, Tuple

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


# Videos: 640 x 360 frames at 25 a second, each passage a readable plate
# (Hershey lettering, as the reader's own tests draw it) moving evenly
# across the scene; nothing but the scene between passages.
FRAME_SIZE = (640, 360)
FRAME_RATE = 25.0
PLATE_WHITE = (235, 238, 240)  # BGR
INK = (25, 25, 25)             # BGR
OVERSAMPLING = 4               # the face is drawn larger, then shrunk, for smooth characters as a camera's


class Passage(NamedTuple):
    text: str
    first: int                 # its first frame
    frames: int
    start: Tuple[int, int]     # its centre in its first frame, pixels
    stop: Tuple[int, int]      # and in its last


# Two plates, one after the other, a gap longer than a track's end (1 s)
# between them: 120 frames, 4.8 s.
TWO_PASSAGES = [Passage("M4T807", 0, 40, (170, 190), (470, 190)),
                Passage("AB123CD", 80, 40, (460, 210), (200, 210))]
TWO_PASSAGES_FRAMES = 120


def text_face(text: str, width: int, height: int) -> numpy.ndarray:
    """A white plate with a dark border and the text in dark Hershey letters."""
    large = (width * OVERSAMPLING, height * OVERSAMPLING)
    canvas = numpy.empty((large[1], large[0], 3), numpy.uint8)
    canvas[:] = PLATE_WHITE
    cv2.rectangle(canvas, (0, 0), large, INK, 2 * OVERSAMPLING)
    font = cv2.FONT_HERSHEY_DUPLEX
    (unitwidth, unitheight), _ = cv2.getTextSize(text, font, 1.0, 2)
    scale = min(large[0] * 0.86 / unitwidth, large[1] * 0.62 / unitheight)
    thickness = max(1, round(scale * 2.2))
    (drawnwidth, drawnheight), _ = cv2.getTextSize(text, font, scale, thickness)
    cv2.putText(canvas, text, ((large[0] - drawnwidth) // 2, (large[1] + drawnheight) // 2), font, scale, INK,
                thickness, cv2.LINE_AA)
    return cv2.resize(canvas, (width, height), interpolation=cv2.INTER_AREA)


def draw_text_car(text: str, plate: Tuple[int, int, int, int] = (400, 300, 140, 34)) -> numpy.ndarray:
    """draw_car's scene with one plate bearing the text."""
    picture = draw_car([plate])
    x, y, w, h = plate
    picture[y - h // 2:y - h // 2 + h, x - w // 2:x - w // 2 + w] = text_face(text, w, h)
    return picture


# A text of no plate format whose alternative without the 1, ABC2345, fits
# Brazil's alone: read as drawn by every region but Brazil's.
REGION_TEXT = "AB1C2345"
REGION_READINGS = {"any": "AB1C2345", "eu": "AB1C2345", "us": "AB1C2345", "br": "ABC2345"}


def draw_frame(passages: Sequence[Passage], n: int) -> numpy.ndarray:
    """Frame n: the scene, with the plate of the passage in it, if any, on
    its car's body."""
    picture = draw_car([], FRAME_SIZE)
    for p in passages:
        if p.first <= n < p.first + p.frames:
            along = (n - p.first) / max(1, p.frames - 1)
            x = round(p.start[0] + (p.stop[0] - p.start[0]) * along)
            y = round(p.start[1] + (p.stop[1] - p.start[1]) * along)
            w, h = (150, 34) if len(p.text) > 6 else (200, 44)
            picture[y - 2 * h:y + 2 * h, x - 5 * w // 4:x + 5 * w // 4] = CAR_BODY
            picture[y - h // 2:y - h // 2 + h, x - w // 2:x - w // 2 + w] = text_face(p.text, w, h)
    return picture


def draw_frames(passages: Sequence[Passage] = TWO_PASSAGES, count: int = TWO_PASSAGES_FRAMES) -> List[numpy.ndarray]:
    return [draw_frame(passages, n) for n in range(count)]


def write_video(path: pathlib.Path, frames: Sequence[numpy.ndarray], codec: str = "mp4v") -> pathlib.Path:
    """The frames encoded by OpenCV's FFmpeg writer (MPEG-4 part 2 in MP4, or
    Motion JPEG with codec "MJPG" in AVI), at FRAME_RATE."""
    writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*codec), FRAME_RATE, FRAME_SIZE)
    assert writer.isOpened(), f"cannot write {path}"
    for frame in frames:
        writer.write(frame)
    writer.release()
    return path


@pytest.fixture(scope="session")
def clip(tmp_path_factory) -> pathlib.Path:
    """clip.mp4 of the two passages."""
    return write_video(tmp_path_factory.mktemp("video") / "clip.mp4", draw_frames())
