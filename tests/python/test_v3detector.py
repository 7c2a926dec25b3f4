"""plateview._plateview._v3detector, variant 3's detector with a model given
as bytes: with the model built into the engine and the engine's settings it
finds what plateview.find(..., engine="v3") finds."""

from __future__ import annotations

import os
import pathlib

import numpy
import pytest

import plateview
from conftest import TWO_PLATES, draw_car
from plateview import _plateview


@pytest.fixture(scope="module")
def model() -> bytes:
    """The ONNX file that variant 3 has built in, from the source tree."""
    path = os.environ.get("PLATEVIEW_V3MODEL")
    if not path:
        pytest.fail("PLATEVIEW_V3MODEL names no file: set it to the source tree's platefindv3/platefindv3.onnx")
    return pathlib.Path(path).read_bytes()


def faded(picture: numpy.ndarray) -> numpy.ndarray:
    """The picture with a tenth of its contrast: plates the network is less
    sure of, one more than the other."""
    return (picture // 10 + 100).astype(numpy.uint8)


# Each: the picture, drawn with plates the engine finds.
PICTURES = [
    ("two plates", lambda: draw_car(TWO_PLATES)),
    ("a small plate in a large picture, looked at again",
     lambda: draw_car([(600, 700, 110, 24), (1400, 500, 300, 64)], size=(1800, 1200), texture=2)),
    ("a picture smaller than the network's input", lambda: draw_car([(200, 150, 120, 26)], size=(400, 300),
                                                                    texture=3)),
    ("column-major pixels", lambda: numpy.asfortranarray(draw_car(TWO_PLATES))),
]


@pytest.mark.parametrize("name, draw", PICTURES)
def test_the_built_in_model_finds_the_engines_plates(model, name, draw):
    picture = draw()
    expected = [(plate.score, *plate.box) for plate in plateview.find(picture, engine="v3")]
    assert expected
    assert _plateview._v3detector(model).detect(picture) == expected


def test_the_engines_settings(model):
    detector = _plateview._v3detector(model)
    assert (detector.score_threshold, detector.overlap_threshold, detector.top_k) == \
        (pytest.approx(0.4), pytest.approx(0.3), 16)


def test_a_lower_score_threshold_holds_the_plates_of_every_higher_one(model):
    picture = faded(draw_car(TWO_PLATES))
    detector = _plateview._v3detector(model)
    detector.score_threshold = 0.0
    every = detector.detect(picture)
    scores = sorted({numpy.float32(plate[0]) for plate in every})
    assert len(scores) >= 2, "the faded plates score alike"
    # At each plate's own score and just above it; the engine compares
    # scores in single precision.
    for score in scores:
        for threshold in (score, numpy.nextafter(score, numpy.float32(1))):
            expected = [plate for plate in every if plate[0] >= threshold]
            detector.score_threshold = float(threshold)
            assert detector.detect(picture) == expected, threshold


def test_top_k_keeps_the_best(model):
    picture = faded(draw_car(TWO_PLATES))
    detector = _plateview._v3detector(model)
    detector.score_threshold = 0.0
    every = detector.detect(picture)
    assert len(every) >= 2
    detector.top_k = 1
    assert detector.detect(picture) == every[:1]


# Each: the setting, a value outside its range and the message.
BAD_SETTINGS = [
    ("score_threshold", 1.5, "the score threshold is from 0 to 1, not 1.500000"),
    ("score_threshold", float("nan"), "the score threshold is from 0 to 1, not nan"),
    ("overlap_threshold", -0.5, "the overlap threshold is from 0 to 1, not -0.500000"),
    ("top_k", 0, "top k is 1 or more, not 0"),
]


@pytest.mark.parametrize("setting, value, message", BAD_SETTINGS)
def test_a_setting_outside_its_range(model, setting, value, message):
    detector = _plateview._v3detector(model)
    before = getattr(detector, setting)
    with pytest.raises(ValueError) as raised:
        setattr(detector, setting, value)
    assert str(raised.value) == message
    assert getattr(detector, setting) == before


def test_a_model_that_cannot_be_read(model):
    for bytes_ in (b"", b"not a model", model[:len(model) // 2]):
        with pytest.raises(ValueError, match=r"^the model cannot be read: \S") as raised:
            _plateview._v3detector(bytes_)
        assert not isinstance(raised.value, plateview.PictureError)


# Each: the array and the message.
BAD_PICTURES = [
    (numpy.zeros((40, 60), numpy.uint8), "the picture array's shape is (40, 60), not H x W x 3 BGR"),
    (numpy.zeros((40, 60, 4), numpy.uint8), "the picture array's shape is (40, 60, 4), not H x W x 3 BGR"),
    (numpy.zeros((40, 60, 3), numpy.float64), "the picture array's pixels are float64, not uint8"),
    (numpy.zeros((0, 60, 3), numpy.uint8), "the picture array of shape (0, 60, 3) has no pixels"),
]


@pytest.mark.parametrize("picture, message", BAD_PICTURES)
def test_an_array_that_is_no_bgr_picture(model, picture, message):
    with pytest.raises(plateview.PictureError) as raised:
        _plateview._v3detector(model).detect(picture)
    assert str(raised.value) == message
