"""plateview.find on files and arrays, against platefind --json and the
crop files."""

from __future__ import annotations

import os
import pathlib

import cv2
import numpy
import pytest

import plateview
from conftest import ENGINES, TWO_PLATES, assert_same_plates, draw_car, json_lines, platefind, write_picture


def test_engines_are_the_librarys():
    assert plateview.engines() == ["v1", "v2", "v3"]


def test_the_engine_is_v3_unless_told(car):
    plates = plateview.find(car)
    assert plates and all(p.score is not None for p in plates)
    assert_same_plates(plates, plateview.find(car, "v3"))


def test_every_engine_finds_both_drawn_plates(car):
    for engine in plateview.engines():
        assert len(plateview.find(car, engine)) == 2, engine


# Each: how the picture is given, as a path or as pixels read from the file.
PATHS = [
    ("str", str),
    ("pathlib.Path", pathlib.Path),
    ("bytes", os.fsencode),
]
# (name, the pixels from the BGR ones, whether they lie row after row)
ARRAYS = [
    ("BGR", lambda bgr: bgr, True),
    ("BGRA", lambda bgr: cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA), True),
    ("BGR channels of a BGRA array", lambda bgr: cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)[:, :, :3], False),
    ("column-major", numpy.asfortranarray, False),
    ("inside a larger array", lambda bgr: numpy.pad(bgr, ((3, 4), (5, 6), (0, 0)))[3:-4, 5:-6], False),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("name, given", PATHS)
def test_a_path_in_any_form_finds_the_same_plates(car, engine, name, given):
    assert_same_plates(plateview.find(given(car), engine), plateview.find(str(car), engine))


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("name, layout, contiguous", ARRAYS)
def test_pixels_find_what_the_file_gives(car, engine, name, layout, contiguous):
    pixels = layout(cv2.imread(str(car)))
    assert pixels.flags.c_contiguous == contiguous
    assert_same_plates(plateview.find(pixels, engine), plateview.find(car, engine))


@pytest.mark.parametrize("engine", ENGINES)
def test_grey_pixels_find_what_a_grey_file_gives(tmp_path, engine):
    grey = cv2.cvtColor(draw_car(TWO_PLATES), cv2.COLOR_BGR2GRAY)
    path = write_picture(tmp_path / "grey.png", grey)
    found = plateview.find(grey, engine)
    assert found
    assert_same_plates(found, plateview.find(path, engine))


def box_corners(box):
    x, y, width, height = box
    return [[x, y + height], [x, y], [x + width, y], [x + width, y + height]]


@pytest.mark.parametrize("engine", ENGINES)
def test_the_plates_are_platefinds(car, engine):
    run = platefind(["--json", "-e", engine, "-o", "out", car.name], cwd=car.parent)
    assert run.returncode == 0, run.stderr
    [line] = json_lines(run.stdout)
    folder = car.parent / "mine"
    folder.mkdir()
    plates = plateview.find(car, engine, folder)
    crops = line["crops"]
    assert [p.number for p in plates] == [c["number"] for c in crops]
    assert [os.path.basename(p.file) for p in plates] == [os.path.basename(c["file"]) for c in crops]
    for plate, crop in zip(plates, crops):
        if engine == "v1":
            numpy.testing.assert_array_equal(plate.corners, numpy.array(crop["corners"], numpy.float32))
            corners = plate.corners
            assert plate.box == cv2.boundingRect(corners)
        else:
            assert plate.box == (crop["x"], crop["y"], crop["width"], crop["height"])
            numpy.testing.assert_array_equal(plate.corners, numpy.array(box_corners(plate.box), numpy.float32))
        expected_score = numpy.float32(crop["score"]) if engine == "v3" else None
        assert plate.score == expected_score


@pytest.mark.parametrize("engine", plateview.engines())
def test_the_order_is_by_number(car, engine):
    # Variants 2 and 3 number by rank, so best first is by number too.
    numbers = [p.number for p in plateview.find(car, engine)]
    assert numbers == sorted(numbers)


@pytest.mark.parametrize("engine, shape", [("v1", 2), ("v2", 2), ("v3", 3)])
def test_a_crop_is_what_its_file_holds(car, tmp_path, engine, shape):
    folder = tmp_path / "crops"
    folder.mkdir()
    plates = plateview.find(car, engine, folder)
    assert plates
    for plate in plates:
        assert plate.file == str(folder / f"licplate_{engine}_{plate.number}.jpg")
        assert plate.crop.ndim == shape
        assert plate.crop.dtype == numpy.uint8 and plate.crop.flags.owndata
        # The file is these pixels JPEG-encoded (lossy): its bytes are their
        # encoding by the same image library, and it decodes to their shape.
        encoded, jpeg = cv2.imencode(".jpg", plate.crop)
        assert encoded and pathlib.Path(plate.file).read_bytes() == jpeg.tobytes()
        assert cv2.imread(plate.file, cv2.IMREAD_UNCHANGED).shape == plate.crop.shape
    assert sorted(os.listdir(folder)) == sorted(os.path.basename(p.file) for p in plates)


def test_a_missing_folder_is_made_with_its_parents(car, tmp_path):
    folder = tmp_path / "runs" / "today"
    plates = plateview.find(car, "v2", folder)
    assert plates
    assert sorted(os.listdir(folder)) == sorted(f"licplate_v2_{p.number}.jpg" for p in plates)
    assert all(p.file == str(folder / f"licplate_v2_{p.number}.jpg") for p in plates)


@pytest.mark.parametrize("engine", plateview.engines())
def test_without_a_folder_nothing_is_written(car, monkeypatch, engine):
    monkeypatch.chdir(car.parent)
    plates = plateview.find(car.name, engine)
    assert plates and all(p.file is None for p in plates)
    assert os.listdir(car.parent) == ["car.jpg"]


def test_nothing_is_printed(car, tmp_path, capfd):
    broken = tmp_path / "broken.jpg"
    broken.write_bytes(b"\xff\xd8\xff\xe0 not the rest of a JPEG")
    for engine in plateview.engines():
        plateview.find(car, engine, tmp_path)
        plateview.find(cv2.imread(str(car)), engine)
        with pytest.raises(plateview.PictureError):
            plateview.find(broken, engine)
    assert capfd.readouterr() == ("", "")


def test_a_plates_repr_shows_its_fields_and_the_crops_shape():
    plate = plateview.Plate(number=3, corners=numpy.array([[1, 2], [3.5, 4], [5, 6], [7, 8]], numpy.float32),
                            box=(1, 2, 6, 6), score=0.25, crop=numpy.zeros((33, 144, 3), numpy.uint8),
                            file="out/licplate_v3_3.jpg")
    assert repr(plate) == ("Plate(number=3, box=(1, 2, 6, 6), score=0.250, "
                           "corners=[(1, 2), (3.5, 4), (5, 6), (7, 8)], crop=<33 x 144 x 3 uint8>, "
                           "file='out/licplate_v3_3.jpg')")


@pytest.mark.parametrize("engine", plateview.engines())
def test_a_folder_holds_the_last_pictures_crops_alone(tmp_path, engine):
    """A run with a folder removes the engine's crops of an earlier picture
    there, as platefind empties a picture's folder, and leaves the other
    engines' files and any other file alone."""
    folder = tmp_path / "crops"
    many = draw_car([(200, 150, 150, 32), (600, 150, 150, 32), (200, 450, 150, 32), (600, 450, 150, 32)])
    earlier = plateview.find(many, engine, folder)
    other = "v1" if engine != "v1" else "v2"
    plateview.find(many, other, folder)
    (folder / "notes.txt").write_text("mine\n")
    (folder / f".licplate_{engine}_9.jpg.part").write_bytes(b"a killed run's")
    later = plateview.find(draw_car([(400, 300, 170, 36)], texture=5), engine, folder)
    assert len(later) < len(earlier), "the second picture has fewer plates than the first"
    ours = sorted(name for name in os.listdir(folder) if name.startswith((f"licplate_{engine}_", f".licplate_{engine}")))
    assert ours == sorted(os.path.basename(p.file) for p in later)
    assert (folder / "notes.txt").exists()
    assert any(name.startswith(f"licplate_{other}_") for name in os.listdir(folder))


def test_the_extension_makes_the_packages_plates(car):
    """Named fields, made in one place: the extension returns the package's
    Plate and Reading, each field set by name."""
    [plate, *_] = plateview._plateview.detectfile("v3", car, None)
    assert type(plate) is plateview.Plate
    assert type(plateview._plateview.readfile(car, list(plate.box))) is plateview.Reading
    assert all(type(a) is plateview.Alternative for a in plate.alternatives)
    assert plate.text == plateview.read(car, plate.box).text


def test_the_package_shows_its_own_names_alone():
    public = {name for name in dir(plateview) if not name.startswith("_")}
    assert public == set(plateview.__all__)
    assert all(getattr(plateview, name).__module__ == "plateview" for name in plateview.__all__)


def test_the_version_is_the_projects():
    run = platefind(["--version"], cwd=pathlib.Path.cwd())
    assert run.stdout == f"platefind {plateview.__version__}\n"


# As platefind --min-confidence: variant 3 reads the drawn plates, variant 2's
# wider cut-outs read as no plate, which is left out whatever its confidence.
@pytest.mark.parametrize("engine, texts", [("v3", True), ("v2", False)])
def test_min_confidence_keeps_the_plates_read_at_least_that_sure(car, engine, texts):
    every = plateview.find(car, engine)
    assert every and all(bool(p.text) == texts for p in every), [p.text for p in every]
    for least in (0.0, *sorted({p.confidence for p in every}), 1.0):
        kept = plateview.find(car, engine, min_confidence=least)
        assert [p.number for p in kept] == [p.number for p in every if p.text and p.confidence >= least], least


# Each: the arguments and the message.
BAD_CONFIDENCES = [
    ({"min_confidence": 1.5}, "min_confidence is a number from 0 to 1, not 1.5"),
    ({"min_confidence": -0.1}, "min_confidence is a number from 0 to 1, not -0.1"),
    ({"min_confidence": float("nan")}, "min_confidence is a number from 0 to 1, not nan"),
    ({"min_confidence": "0.5"}, "min_confidence is a number from 0 to 1, not '0.5'"),
    ({"min_confidence": 0.5, "read": False}, "min_confidence keeps plates by their reading: read=False reads none"),
]


@pytest.mark.parametrize("arguments, message", BAD_CONFIDENCES)
def test_a_min_confidence_that_cannot_be(car, arguments, message):
    with pytest.raises(ValueError) as raised:
        plateview.find(car, "v2", **arguments)
    assert str(raised.value) == message
