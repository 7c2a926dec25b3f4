"""The package plateview's types and functions; plateview names them (see
its help), and the extension _plateview makes its plates and readings."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

from . import _plateview

# A file system path, as os.fspath takes it.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Alternative(NamedTuple):
    """A text the plate reader thought of, and its probability, 0 to 1."""

    text: str
    confidence: float


@dataclass(frozen=True)
class Reading:
    """A plate's text as the plate reader read it.

    Attributes:
        text: the best text (A-Z and 0-9); empty when the region holds no
            plate.
        confidence: the reader's probability of it, 0 to 1.
        alternatives: up to 10 texts, best first, the first being ``text``.
    """

    text: str
    confidence: float
    alternatives: List[Alternative]


@dataclass(frozen=True, eq=False, repr=False)
class Plate:
    """One plate an engine found.

    Attributes:
        number: the number in the crop file's name (``licplate_v2_0.jpg`` is
            number 0); variants 2 and 3 number by rank, best first, variant 1
            by candidate, with gaps.
        corners: 4 x 2 float32, the plate's corners in picture pixels (x, y),
            in order around it.
        box: (x, y, width, height) in picture pixels: for variants 2 and 3
            the upright rectangle the crop was cut from, for variant 1 the
            corners' bounding box.
        score: variant 3's confidence, 0 to 1; None for variants 1 and 2.
        crop: the crop's pixels (uint8), H x W grey for variants 1 and 2,
            H x W x 3 BGR for variant 3: what the crop file is encoded from
            (as JPEG, so the file decodes to nearly these).
        file: the crop file's path when a folder was given, else None.
        text: the plate's text as the plate reader read it from the
            picture (variant 1's region by its corners, the others' by the
            box), empty when it read no plate there; None when the plates
            were found without reading or the region could not be read.
        confidence: the reader's probability of the text, 0 to 1 (for an
            empty text given because no text read was 3 % probable, 1 less
            the most probable one's); None when not read.
        alternatives: up to 10 ``Alternative`` (text, confidence), best
            first, the first being the text; None when not read.

    Plates compare by identity: their arrays have no single truth value.
    """

    number: int
    corners: numpy.typing.NDArray[numpy.float32]
    box: Tuple[int, int, int, int]
    score: Optional[float]
    crop: numpy.typing.NDArray[numpy.uint8]
    file: Optional[str]
    text: Optional[str] = None
    confidence: Optional[float] = None
    alternatives: Optional[List[Alternative]] = None

    def __repr__(self) -> str:
        corners = ", ".join(f"({x:g}, {y:g})" for x, y in self.corners.tolist())
        crop = " x ".join(str(side) for side in self.crop.shape)
        score = "None" if self.score is None else f"{self.score:.3f}"
        # A plate found without reading shows as it did before plates were read.
        text = "" if self.text is None else f", text={self.text!r}, confidence={self.confidence:.3f}"
        return (f"Plate(number={self.number}, box={self.box}, score={score}, "
                f"corners=[{corners}], crop=<{crop} uint8>, file={self.file!r}{text})")


def engines() -> List[str]:
    """The engines' names, v1 first: what ``find`` takes as ``engine``."""
    return _plateview.engines()


Picture = Union[PathLike, numpy.typing.NDArray[numpy.uint8]]


def find(picture: Picture, engine: str = "v3", folder: Optional[PathLike] = None,
         read: bool = True, min_confidence: Optional[float] = None, *, region: str = "any") -> List[Plate]:
    """Finds the plates on a picture with one engine.

    Args:
        picture: a picture file's path (JPEG, PNG, TIFF, BMP or WebP, read as
            the engines read it), or its pixels as a uint8 numpy array: H x W
            grey, H x W x 3 BGR or H x W x 4 BGRA, in any memory layout.
        engine: "v1", "v2" or "v3" (see ``engines()``); by default "v3",
            which finds the most plates on photos.
        folder: where to write the crop files, named as the engine's
            ``getlicplate`` names them, made with its parents where it is
            missing (as ``platefind -o`` makes its folder), after the
            engine's earlier crop files there are removed (as ``platefind``
            empties a picture's folder); None writes nothing.
        read: whether to read each plate's text (``Plate.text``); False
            leaves it None and saves the reader's time.
        min_confidence: keep only the plates read with a text at least this
            sure (``Plate.confidence``, 0 to 1), as ``platefind
            --min-confidence``: a plate read as no plate (empty text), or
            whose region could not be read, is left out. It needs ``read``.
            The crop files in the folder are still every plate's, as the
            engine writes them. None keeps every plate.
        region: the plate formats that rank each reading's alternatives
            (``platefind --region``): "any", those of every region; "eu",
            "us" or "br", those of Europe, the United States or Brazil
            alone.

    Returns:
        The plates, best first for variants 2 and 3, by number for
        variant 1; an empty list when there are none.

    Raises:
        PictureError: the picture cannot be read, or the array is not a
            picture (its dtype or shape).
        ValueError: the engine or the region is unknown, or min_confidence
            is not a number from 0 to 1 or is given with read=False.
        OSError: the folder cannot be made (a file in the way, no right to
            write), is not a folder or not writable, or a crop file cannot
            be written.
        RuntimeError: the engine failed.

    Warns:
        PictureWarning: the picture file is damaged (a JPEG cut short, say):
            the plates are those of the part that could be decoded.

    The engine runs without the interpreter lock, so threads can find
    plates at the same time.
    """
    if min_confidence is not None:
        _checkconfidence(min_confidence, read)
    if isinstance(picture, numpy.ndarray):
        plates = _plateview.detectarray(engine, picture, folder, read, region)
    else:
        plates = _plateview.detectfile(engine, picture, folder, read, region)
    if min_confidence is None:
        return plates
    return [plate for plate in plates if plate.text and plate.confidence >= min_confidence]


def _checkconfidence(min_confidence, read: bool) -> None:
    """min_confidence as find takes it: a number from 0 to 1, with reading."""
    if isinstance(min_confidence, bool) or not isinstance(min_confidence, (int, float)) or \
            not 0 <= min_confidence <= 1:
        raise ValueError(f"min_confidence is a number from 0 to 1, not {min_confidence!r}")
    if not read:
        raise ValueError("min_confidence keeps plates by their reading: read=False reads none")


def _flatregion(region) -> List[float]:
    """A box's 4 numbers or 4 corners' 8, checked."""
    try:
        values = numpy.asarray(region, dtype=numpy.float64)
    except (TypeError, ValueError):
        raise ValueError(f"the region is a box (x, y, width, height) or 4 x 2 corners, not {region!r}") from None
    if values.shape not in ((4,), (4, 2)):
        raise ValueError("the region is a box (x, y, width, height) or 4 x 2 corners, not an array of shape "
                         f"{values.shape}")
    if not numpy.all(numpy.isfinite(values)):
        raise ValueError(f"the region's numbers are not all finite: {values.tolist()}")
    if values.shape == (4,) and numpy.any(values != numpy.round(values)):
        raise ValueError(f"a box is whole pixels: {values.tolist()}")
    # The library takes a box in ints, x + width and y + height included.
    if values.shape == (4,) and numpy.any(numpy.abs(values) > 2**30):
        raise ValueError(f"a box's numbers lie between -2^30 and 2^30, not {values.tolist()}")
    return values.ravel().tolist()


def read(picture: Picture, place: Union[Sequence[int], Sequence[Sequence[float]],
                                        numpy.typing.NDArray[numpy.float32]], *, region: str = "any") -> Reading:
    """Reads the text of a plate at a given place in a picture.

    Args:
        picture: a picture file's path or its pixels, as ``find`` takes them.
        place: where the plate lies in picture pixels: an upright box
            (x, y, width, height), as ``Plate.box``, or its 4 corners (x, y)
            in order around it, a 4 x 2 array such as ``Plate.corners``; the
            longer sides run along the text, the upper one its top.
        region: the plate formats that rank the reading's alternatives, as
            ``find`` takes it.

    Returns:
        The ``Reading``: its text is empty when the region holds no plate.

    Raises:
        PictureError: the picture cannot be read, or the array is not a
            picture.
        ValueError: the place is neither a box nor 4 corners, or cannot be
            read (a box without width or height, less than a square pixel,
            or wholly outside the picture), or the region is unknown; the
            message says which.

    Warns:
        PictureWarning: the picture file is damaged: the region is read
            from the part that could be decoded.

    The reader runs without the interpreter lock.
    """
    values = _flatregion(place)
    if isinstance(picture, numpy.ndarray):
        return _plateview.readarray(picture, values, region)
    return _plateview.readfile(picture, values, region)
