"""What plateview.find raises, and the messages."""

from __future__ import annotations

import errno
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy
import pytest

import plateview

# Each: what the file holds (None: no file, "folder": a folder), and why it
# cannot be read.
UNREADABLE = [
    ("missing", None, "No such file or directory"),
    ("a folder", "folder", "is a folder"),
    ("empty", b"", "not a picture that can be read"),
    ("text", b"not a picture\n", "not a picture that can be read"),
    ("a JPEG cut short", b"\xff\xd8\xff\xe0\x00\x10JFIF", "not a picture that can be read"),
]


@pytest.mark.parametrize("engine", plateview.engines())
@pytest.mark.parametrize("name, content, reason", UNREADABLE)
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
