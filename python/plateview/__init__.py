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
small network built into the library, unless ``read=False``
(``min_confidence`` keeps the plates read at least that sure); ``read``
reads the text of any region of a picture.

Errors: ``PictureError`` (a ``ValueError``) for a picture that cannot be
read or an array that is no picture, ``ValueError`` for an unknown engine,
``OSError`` for a folder that cannot be made or written, ``RuntimeError``
when the engine fails.  A damaged picture file (a JPEG cut short) is read as
far as it decodes, with a ``PictureWarning`` (a ``UserWarning``).  Nothing
is ever printed.

The engines run without the interpreter lock: threads find plates on
several pictures at the same time.

Videos: ``track`` follows the plates across a video file's, a stream's or a
camera's frames, or across frames read by the caller, and yields one
``Event`` per passing plate as its track ends, with its text voted over the
frames, as ``platefind VIDEO`` reports them; ``Tracker`` is fed frames one
at a time.  ``VideoError`` (an ``OSError``) for a video that cannot be
opened or read on, ``VideoWarning`` (a ``UserWarning``) for what a run went
on past.

>>> for event in plateview.track("clip.mp4"):
...     print(event.text, event.first.time, event.last.time)
"""

from ._plateview import PictureError, PictureWarning, VideoError, VideoWarning, version as __version__
from ._plates import Alternative, Plate, Reading, engines, find, read
from ._tracking import Event, FrameTime, Tracker, track

__all__ = ["Alternative", "Event", "FrameTime", "Plate", "PictureError", "PictureWarning", "Reading", "Tracker",
           "VideoError", "VideoWarning", "engines", "find", "read", "track"]

# Their home is the package, whatever module holds them: their help, repr
# and pickles name plateview.
for _public in (Alternative, Event, FrameTime, Plate, Reading, Tracker, engines, find, read, track):
    _public.__module__ = __name__
del _public
