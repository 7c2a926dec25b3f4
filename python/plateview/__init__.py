"""Licence plates found on car pictures by the plateview engines.

>>> import plateview
>>> for plate in plateview.find("car.jpg"):
...     print(plate.number, plate.box, plate.score, plate.text)

``find`` runs one engine (``engines()`` names them: ``"v1"``, ``"v2"``,
``"v3"``; variant 3, the learned one, unless told otherwise) on a picture
file or on a picture's pixels in a numpy array and returns its plates, with
where each lies in the picture and its crop's pixels; given a folder, it
also writes the crop files there, as the engine's ``getlicplate`` and the
tool ``platefind`` write them, and makes the folder first where it is
missing.  Each plate's text is read from the picture by the plate reader, a
small network built into the library, unless ``read=False``; ``read`` reads
the text of any region of a picture.

Errors: ``PictureError`` (a ``ValueError``) for a picture that cannot be
read or an array that is no picture, ``ValueError`` for an unknown engine,
``OSError`` for a folder that cannot be made or written, ``RuntimeError``
when the engine fails.  A damaged picture file (a JPEG cut short) is read as
far as it decodes, with a ``PictureWarning`` (a ``UserWarning``).  Nothing
is ever printed.

The engines run without the interpreter lock: threads find plates on
several pictures at the same time.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

from . import _plateview
from ._plateview import PictureError, PictureWarning

__all__ = ["Alternative", "Plate", "PictureError", "PictureWarning", "Reading", "engines", "find", "read"]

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


def _reading(found) -> Optional[Reading]:
    if found is None:
        return None
    text, confidence, alternatives = found
    return Reading(text, confidence, [Alternative(*a) for a in alternatives])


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


def _plate(found) -> Plate:
    *fields, read = found
    reading = _reading(read)
    if reading is None:
        return Plate(*fields)
    return Plate(*fields, reading.text, reading.confidence, reading.alternatives)


def engines() -> List[str]:
    """The engines' names, v1 first: what ``find`` takes as ``engine``."""
    return _plateview.engines()


Picture = Union[PathLike, numpy.typing.NDArray[numpy.uint8]]


def find(picture: Picture, engine: str = "v3", folder: Optional[PathLike] = None,
         read: bool = True) -> List[Plate]:
    """Finds the plates on a picture with one engine.

    Args:
        picture: a picture file's path (JPEG, PNG, TIFF, BMP or WebP, read as
            the engines read it), or its pixels as a uint8 numpy array: H x W
            grey, H x W x 3 BGR or H x W x 4 BGRA, in any memory layout.
        engine: "v1", "v2" or "v3" (see ``engines()``); by default "v3",
            which finds the most plates on photos.
        folder: where to write the crop files, named as the engine's
            ``getlicplate`` names them, made with its parents where it is
            missing (as ``platefind -o`` makes its folder); None writes
            nothing.
        read: whether to read each plate's text (``Plate.text``); False
            leaves it None and saves the reader's time.

    Returns:
        The plates, best first for variants 2 and 3, by number for
        variant 1; an empty list when there are none.

    Raises:
        PictureError: the picture cannot be read, or the array is not a
            picture (its dtype or shape).
        ValueError: the engine is unknown.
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
    if isinstance(picture, numpy.ndarray):
        found = _plateview.detectarray(engine, picture, folder, read)
    else:
        found = _plateview.detectfile(engine, picture, folder, read)
    return [_plate(plate) for plate in found]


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


def read(picture: Picture, region: Union[Sequence[int], Sequence[Sequence[float]],
                                         numpy.typing.NDArray[numpy.float32]]) -> Reading:
    """Reads the text of a plate at a given place in a picture.

    Args:
        picture: a picture file's path or its pixels, as ``find`` takes them.
        region: where the plate lies in picture pixels: an upright box
            (x, y, width, height), as ``Plate.box``, or its 4 corners (x, y)
            in order around it, a 4 x 2 array such as ``Plate.corners``; the
            longer sides run along the text, the upper one its top.

    Returns:
        The ``Reading``: its text is empty when the region holds no plate.

    Raises:
        PictureError: the picture cannot be read, or the array is not a
            picture.
        ValueError: the region is neither a box nor 4 corners, or cannot be
            read (a box without width or height, less than a square pixel,
            or wholly outside the picture); the message says which.

    Warns:
        PictureWarning: the picture file is damaged: the region is read
            from the part that could be decoded.

    The reader runs without the interpreter lock.
    """
    values = _flatregion(region)
    if isinstance(picture, numpy.ndarray):
        return _reading(_plateview.readarray(picture, values))
    return _reading(_plateview.readfile(picture, values))
