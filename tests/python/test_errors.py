"""What plateview.find raises, and the messages."""

from __future__ import annotations

import errno
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import warnings

import cv2
import numpy
import pytest

import plateview
from conftest import draw_car


def claiming_jpeg(width: int, height: int) -> bytes:
    """A small JPEG whose frame header claims width x height pixels."""
    ok, encoded = cv2.imencode(".jpg", numpy.full((48, 64, 3), 128, numpy.uint8))
    assert ok
    data = bytearray(encoded.tobytes())
    frame = data.find(b"\xff\xc0")  # marker, length, precision, then height and width
    data[frame + 5:frame + 9] = struct.pack(">HH", height, width)
    return bytes(data)


# Each: what the file holds (None: no file, "folder": a folder), and why it
# cannot be read.
UNREADABLE = [
    ("missing", None, "No such file or directory"),
    ("a folder", "folder", "is a folder"),
    ("empty", b"", "not a picture that can be read"),
    ("text", b"not a picture\n", "not a picture that can be read"),
    ("a JPEG cut short in its header", b"\xff\xd8\xff\xe0\x00\x10JFIF", "not a picture that can be read"),
    ("a JPEG too large", claiming_jpeg(17000, 16000), "too large: 17000 x 16000 pixels, at most 2^28"),
]


@pytest.mark.parametrize("engine", plateview.engines())
@pytest.mark.parametrize("name, content, reason", UNREADABLE, ids=[case[0] for case in UNREADABLE])
@pytest.mark.parametrize("file", ["picture.jpg", os.fsdecode(b"not UTF-8 \xff.jpg")])
def test_a_picture_that_cannot_be_read(tmp_path, engine, name, content, reason, file):
    path = tmp_path / file
    if content == "folder":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(plateview.PictureError) as raised:
        plateview.find(path, engine)
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == f"{path}: {reason}"


def test_a_damaged_picture_is_read_with_a_warning(tmp_path):
    """A JPEG cut short: its plate, in the part that decodes, is found and
    read, with a PictureWarning for the caller's line."""
    ok, encoded = cv2.imencode(".jpg", draw_car([(320, 110, 150, 32)], size=(640, 480)))
    assert ok
    path = tmp_path / "cut.jpg"
    path.write_bytes(encoded.tobytes()[:encoded.size * 3 // 5])
    message = f"{path}: the picture is damaged: Premature end of JPEG file"
    for engine in ("v2", "v3"):
        with pytest.warns(plateview.PictureWarning) as warned:
            plates = plateview.find(path, engine)
        assert [str(w.message) for w in warned] == [message]
        assert warned[0].filename == __file__
        assert plates and plates[0].text is not None
    with pytest.warns(plateview.PictureWarning, match="Premature end of JPEG file"):
        plateview.read(path, plates[0].box)
    with warnings.catch_warnings():
        warnings.simplefilter("error", plateview.PictureWarning)
        with pytest.raises(plateview.PictureWarning):
            plateview.find(path, "v2")


# Each: the array and the message's end.
BAD_ARRAYS = [
    (numpy.zeros((40, 60), numpy.float32), "the picture array's pixels are float32, not uint8"),
    (numpy.zeros((40, 60, 3), numpy.uint16), "the picture array's pixels are uint16, not uint8"),
    (numpy.zeros((40, 60, 3), numpy.int8), "the picture array's pixels are int8, not uint8"),
    (numpy.zeros(60, numpy.uint8),
     "the picture array's shape is (60,), not H x W grey, H x W x 3 BGR or H x W x 4 BGRA"),
    (numpy.zeros((40, 60, 2), numpy.uint8),
     "the picture array's shape is (40, 60, 2), not H x W grey, H x W x 3 BGR or H x W x 4 BGRA"),
    (numpy.zeros((2, 40, 60, 3), numpy.uint8),
     "the picture array's shape is (2, 40, 60, 3), not H x W grey, H x W x 3 BGR or H x W x 4 BGRA"),
    (numpy.zeros((0, 60, 3), numpy.uint8), "the picture array of shape (0, 60, 3): the picture has no pixels"),
]


@pytest.mark.parametrize("array, message", BAD_ARRAYS)
def test_an_array_that_is_no_picture(array, message):
    with pytest.raises(plateview.PictureError) as raised:
        plateview.find(array)
    assert str(raised.value) == message


def test_a_picture_of_another_type():
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object, not list"):
        plateview.find([[0, 0], [0, 0]])


@pytest.mark.parametrize("engine", ["v4", "", "V2"])
def test_an_unknown_engine_is_told_with_the_engines(car, engine):
    with pytest.raises(ValueError) as raised:
        plateview.find(car, engine)
    assert str(raised.value) == f"unknown engine '{engine}': the engines are v1, v2, v3"


def file_in_the_way(path: pathlib.Path) -> pathlib.Path:
    path.write_bytes(b"x")
    return path


# Each: the folder made from the test's folder, the error and its number.
# The folder is made, or found not to be one, before the picture is read.
FOLDERS = [
    ("a file", lambda top: file_in_the_way(top / "out"), NotADirectoryError, errno.ENOTDIR),
    ("in a file", lambda top: file_in_the_way(top / "out") / "crops", NotADirectoryError, errno.ENOTDIR),
]


@pytest.mark.parametrize("name, make, error, number", FOLDERS)
def test_a_folder_that_cannot_be_made(car, tmp_path, name, make, error, number):
    folder = make(tmp_path)
    with pytest.raises(error) as raised:
        plateview.find(tmp_path / "no picture.jpg", "v2", folder)
    assert raised.value.errno == number
    assert raised.value.filename == folder


# Run apart from the tests: without the right to override permissions that
# root has, which would let it write anywhere.
UNWRITABLE = """
import os, sys, numpy, plateview
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
try:
    plateview.find(numpy.zeros((60, 80), numpy.uint8), "v2", sys.argv[1])
except PermissionError as error:
    print(error.errno, error.filename)
"""


# The read-only folder itself, or one to be made in it.
@pytest.mark.parametrize("inside", ["", "new/crops"])
def test_a_folder_without_the_right_to_write(inside):
    # Under the system's temporary folder, where another user reaches it.
    with tempfile.TemporaryDirectory() as top:
        readonly = pathlib.Path(top) / "readonly"
        readonly.mkdir(mode=0o555)
        os.chmod(top, 0o755)
        folder = readonly / inside
        run = subprocess.run([sys.executable, "-c", UNWRITABLE, str(folder)], capture_output=True, text=True,
                             check=False)
        assert (run.returncode, run.stderr) == (0, "")
        assert run.stdout == f"{errno.EACCES} {folder}\n"
        assert os.listdir(readonly) == []


def test_a_crop_file_that_cannot_be_written(car, tmp_path):
    # A folder in the crop file's place: the plates are found, the file not.
    (tmp_path / "licplate_v2_0.jpg").mkdir()
    with pytest.raises(OSError) as raised:
        plateview.find(car, "v2", tmp_path)
    crop = os.path.join(tmp_path, "licplate_v2_0.jpg")
    assert str(raised.value) == f"cannot write the crop file {crop}: Is a directory"
    assert (raised.value.errno, raised.value.filename) == (None, None)
    assert os.path.isfile(tmp_path / "licplate_v2_1.jpg")
