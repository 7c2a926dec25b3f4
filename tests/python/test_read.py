"""Reading the plates' texts from Python: each plate's text as plateview.read
reads its region and as platefind prints it, none with read=False, ranked
by the formats of the region asked for, and read's errors."""

from __future__ import annotations

import math

import cv2
import numpy
import pytest

import plateview
from conftest import REGION_READINGS, REGION_TEXT, draw_text_car, json_lines, platefind, write_picture


def region(plate: plateview.Plate, engine: str):
    """The region a plate is read by: variant 1's corners, the others' box."""
    return plate.corners if engine == "v1" else plate.box


def same_reading(plate: plateview.Plate, reading: plateview.Reading) -> None:
    assert (plate.text, plate.confidence, plate.alternatives) == (
        reading.text, reading.confidence, reading.alternatives)


@pytest.mark.parametrize("engine", plateview.engines())
def test_each_plate_reads_as_its_region(car, engine):
    plates = plateview.find(car, engine)
    assert plates
    pixels = cv2.imread(str(car))
    for plate in plates:
        reading = plateview.read(car, region(plate, engine))
        same_reading(plate, reading)
        assert isinstance(plate.text, str) and 0.0 <= plate.confidence <= 1.0
        assert 1 <= len(plate.alternatives) <= 10
        assert plate.alternatives[0] == plateview.Alternative(plate.text, plate.confidence)
        assert plate.alternatives[0].text == plate.text
        # The pixels read as their file, by the box and by the corners.
        assert plateview.read(pixels, plate.box) == plateview.read(car, plate.box)
        assert plateview.read(pixels, plate.corners) == plateview.read(car, plate.corners.tolist())


def test_read_false_leaves_the_plates_unread(car):
    read = plateview.find(car, "v2")
    unread = plateview.find(car, "v2", read=False)
    assert [p.box for p in unread] == [p.box for p in read]
    for plate in unread:
        assert (plate.text, plate.confidence, plate.alternatives) == (None, None, None)
        assert ", text=" not in repr(plate)
    assert all(f", text={p.text!r}, confidence=" in repr(p) for p in read)


def test_the_texts_are_platefinds(car):
    run = platefind(["--json", "-e", "v2", "-o", "out", car.name], cwd=car.parent)
    assert run.returncode == 0, run.stderr
    [line] = json_lines(run.stdout)
    plates = plateview.find(car, "v2")
    assert len(plates) == len(line["crops"]) > 0
    for plate, crop in zip(plates, line["crops"]):
        assert crop["text"] == plate.text
        assert numpy.float32(crop["confidence"]) == plate.confidence
        assert [(a["text"], numpy.float32(a["confidence"])) for a in crop["alternatives"]] == plate.alternatives

    unread = platefind(["--json", "--no-read", "-e", "v2", "-o", "out", car.name], cwd=car.parent)
    assert unread.returncode == 0, unread.stderr
    [line] = json_lines(unread.stdout)
    assert line["crops"]
    for crop in line["crops"]:
        assert not {"text", "confidence", "alternatives"} & crop.keys()


@pytest.mark.parametrize("region,text", REGION_READINGS.items())
def test_the_region_ranks_the_readings_by_its_formats(tmp_path, region, text):
    picture = write_picture(tmp_path / "car.png", draw_text_car(REGION_TEXT))
    [plate] = plateview.find(picture, region=region)
    assert plate.text == text
    assert plateview.read(picture, plate.box, region=region).text == text
    if region == "any":
        assert plateview.find(picture)[0].alternatives == plate.alternatives


@pytest.mark.parametrize("call", [lambda p: plateview.find(p, region="xx"),
                                  lambda p: plateview.read(p, (0, 0, 10, 10), region="xx"),
                                  lambda p: plateview.Tracker(region="xx")])
def test_an_unknown_region_is_named(car, call):
    with pytest.raises(ValueError, match="^unknown region 'xx': the regions are any, eu, us, br$"):
        call(car)


@pytest.mark.parametrize("bad, message", [
    ((1, 2, 3), "the region is a box (x, y, width, height) or 4 x 2 corners, not an array of shape (3,)"),
    ([[1, 2], [3, 4], [5, 6]], "the region is a box (x, y, width, height) or 4 x 2 corners, not an array of "
                               "shape (3, 2)"),
    ("abcd", "the region is a box (x, y, width, height) or 4 x 2 corners, not 'abcd'"),
    ((1.5, 2, 30, 10), "a box is whole pixels: [1.5, 2.0, 30.0, 10.0]"),
    ((0, 0, 2**31, 10), "a box's numbers lie between -2^30 and 2^30, not [0.0, 0.0, 2147483648.0, 10.0]"),
    ((0, 0, math.nan, 10), "the region's numbers are not all finite: [0.0, 0.0, nan, 10.0]"),
    ((10, 10, 0, 20), "the region cannot be read: the box's width and height are not both above 0: 0 x 20"),
    ((0, 0, -10, -20), "the region cannot be read: the box's width and height are not both above 0: -10 x -20"),
    ([[5, 5]] * 4, "the region cannot be read: the plate corners enclose less than a square pixel"),
    ((-900, -900, 100, 30), "the region cannot be read: the plate region lies outside the photo"),
])
def test_a_region_that_cannot_be_read(car, bad, message):
    with pytest.raises(ValueError) as raised:
        plateview.read(car, bad)
    assert not isinstance(raised.value, plateview.PictureError)
    assert str(raised.value) == message


# Corners far beyond the picture, which once took gigabytes (3e7: a
# MemoryError), are read like any region: from the part inside the picture.
@pytest.mark.parametrize("far", [1e7, 3e7, 3e38])
def test_corners_far_beyond_the_picture_are_read(car, far):
    reading = plateview.read(car, [[0, 0], [far, 0], [far, far / 4], [0, far / 4]])
    assert isinstance(reading, plateview.Reading) and reading.alternatives


def test_a_picture_that_cannot_be_read(tmp_path):
    with pytest.raises(plateview.PictureError) as raised:
        plateview.read(tmp_path / "missing.jpg", (0, 0, 100, 30))
    assert str(raised.value) == f"{tmp_path / 'missing.jpg'}: No such file or directory"
    with pytest.raises(plateview.PictureError) as raised:
        plateview.read(numpy.zeros((10, 10), numpy.float32), (0, 0, 5, 5))
    assert str(raised.value) == "the picture array's pixels are float32, not uint8"
