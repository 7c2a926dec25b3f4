"""Licence plates found on car pictures by the plateview engines.

>>> import plateview
>>> for plate in plateview.find("car.jpg"):
...     print(plate.number, plate.box, plate.score)

``find`` runs one engine (``engines()`` names them: ``"v1"``, ``"v2"``,
``"v3"``; variant 3, the learned one, unless told otherwise) on a picture
file or on a picture's pixels in a numpy array and returns its plates, with
where each lies in the picture and its crop's pixels; given a folder, it
also writes the crop files there, as the engine's ``getlicplate`` and the
tool ``platefind`` write them, and makes the folder first where it is
missing.

Errors: ``PictureError`` (a ``ValueError``) for a picture that cannot be
read or an array that is no picture, ``ValueError`` for an unknown engine,
``OSError`` for a folder that cannot be made or written, ``RuntimeError``
when the engine fails.  Nothing is ever printed.

The engines run without the interpreter lock: threads find plates on
several pictures at the same time.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import List, Optional, Tuple, Union

import numpy
import numpy.typing

from . import _plateview
from ._plateview import PictureError

__all__ = ["Plate", "PictureError", "engines", "find"]

# A file system path, as os.fspath takes it.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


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

    Plates compare by identity: their arrays have no single truth value.
    """

    number: int
    corners: numpy.typing.NDArray[numpy.float32]
    box: Tuple[int, int, int, int]
    score: Optional[float]
    crop: numpy.typing.NDArray[numpy.uint8]
    file: Optional[str]

    def __repr__(self) -> str:
        corners = ", ".join(f"({x:g}, {y:g})" for x, y in self.corners.tolist())
        crop = " x ".join(str(side) for side in self.crop.shape)
        score = "None" if self.score is None else f"{self.score:.3f}"
        return (f"Plate(number={self.number}, box={self.box}, score={score}, "
                f"corners=[{corners}], crop=<{crop} uint8>, file={self.file!r})")


def engines() -> List[str]:
    """The engines' names, v1 first: what ``find`` takes as ``engine``."""
    return _plateview.engines()


def find(picture: Union[PathLike, numpy.typing.NDArray[numpy.uint8]], engine: str = "v3",
         folder: Optional[PathLike] = None) -> List[Plate]:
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

    The engine runs without the interpreter lock, so threads can find
    plates at the same time.
    """
    if isinstance(picture, numpy.ndarray):
        found = _plateview.detectarray(engine, picture, folder)
    else:
        found = _plateview.detectfile(engine, picture, folder)
    return [Plate(*plate) for plate in found]
