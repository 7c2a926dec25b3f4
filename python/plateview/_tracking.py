"""Plates followed across a video's frames: plateview.track, plateview.Tracker
and their events (see the package's help); the extension _plateview makes the
events."""

from __future__ import annotations

import datetime
import itertools
import math
import os
import warnings
from dataclasses import dataclass
from typing import Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy
import numpy.typing

from . import _plateview
from ._plates import Alternative, PathLike

VideoError = _plateview.VideoError
VideoWarning = _plateview.VideoWarning

Frame = numpy.typing.NDArray[numpy.uint8]


class FrameTime(NamedTuple):
    """When a frame was shown.

    Attributes:
        frame: its number, counted from 0 (frames not examined included).
        time: seconds from the first frame: the stream's own timestamps
            where it has them, else frame / rate; for a ``Tracker``, the
            time it was fed with.
        clock: for a live source (a stream address, a camera), the UTC
            wall-clock time the frame arrived; None otherwise.
    """

    frame: int
    time: float
    clock: Optional[datetime.datetime]


@dataclass(frozen=True, eq=False, repr=False)
class Event:
    """One plate's passage through the picture, reported once when its track
    ends.

    Attributes:
        number: 1, 2, ... in the order the events ended.
        engine: the engine that found the plate ("v3" by default).
        text: the text voted over the frames' readings (every frame's
            alternatives and confidences combined); None when the plate
            was found without reading.
        confidence: the text's probability averaged over the frames'
            readings (a reading without it among its alternatives giving
            it 0), 0 to 1; None when not read.
        alternatives: up to 10 ``Alternative`` (text, confidence), best
            first, the first being the text; None when not read.
        first, last: the first and the last frame it was found in
            (``FrameTime``).
        best: the frame where it is best seen (``FrameTime``).
        box: (x, y, width, height) of the plate in that frame, in pixels.
        crop: that box's pixels, H x W x 3 BGR uint8.
        frames: how many frames it was found in.
        file: its crop file (``event_N.jpg``) when a folder was given and
            the file could be written, else None.

    Events compare by identity: their arrays have no single truth value.
    """

    number: int
    engine: str
    text: Optional[str]
    confidence: Optional[float]
    alternatives: Optional[List[Alternative]]
    first: FrameTime
    last: FrameTime
    best: FrameTime
    box: Tuple[int, int, int, int]
    crop: Frame
    frames: int
    file: Optional[str]

    def __repr__(self) -> str:
        text = "" if self.text is None else f", text={self.text!r}, confidence={self.confidence:.3f}"
        return (f"Event(number={self.number}, engine={self.engine!r}{text}, first={self.first.time:.2f} s, "
                f"last={self.last.time:.2f} s, frames={self.frames}, box={self.box}, file={self.file!r})")


def _checknumber(name: str, value, least: float, above: bool = False, whole: bool = False) -> None:
    """A finite number of at least `least` (above it when `above`), whole
    when `whole`: a ValueError naming the argument otherwise."""
    number = isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
    if not number or value < least or (above and value == least) or (whole and value != int(value)):
        kind = "a whole number" if whole else "a number"
        bound = "" if least == -math.inf else f" {'above' if above else 'of at least'} {least:g}"
        raise ValueError(f"{name} is {kind}{bound}, not {value!r}")


def _trackingchecked(end, min_frames, merge) -> Tuple[float, int, float]:
    _checknumber("end", end, 0, above=True)
    _checknumber("min_frames", min_frames, 1, whole=True)
    _checknumber("merge", merge, 0)
    return float(end), int(min_frames), float(merge)


class Tracker:
    """Plates followed across frames that the caller reads itself (from a
    camera library, a decoder of its own), each passing plate one
    ``Event`` when its track ends.

    >>> tracker = plateview.Tracker()
    >>> for frame, time in frames:          # numpy BGR pixels, seconds
    ...     for event in tracker.feed(frame, time):
    ...         print(event.text, event.first.time, event.last.time)
    >>> for event in tracker.finish():
    ...     print(event.text)

    Args:
        engine: the engine that finds the plates, "v3" by default (see
            ``engines()``).
        end: seconds after a plate was last seen that its track ends.
        min_frames: a track found in fewer frames is noise and dropped.
        merge: seconds within which the same text seen again at the same
            place is the same event (a car stopped at a gate, a track
            broken by a passing truck).
        read: whether the plates' texts are read and voted; False leaves
            the events' texts None.
        region: the plate formats that rank each reading's alternatives,
            as ``find`` takes it: "any", "eu", "us" or "br".

    Raises:
        ValueError: an unknown engine or region, or a number out of its
            range.

    Not every frame is searched: between two searches of a whole frame
    (twice a second of video) a frame is searched only where the open
    tracks expect their plates, and not at all while no track is open;
    ``wants`` tells which, so that a frame not wanted need not be decoded.
    """

    def __init__(self, engine: str = "v3", *, end: float = 1.0, min_frames: int = 3, merge: float = 10.0,
                 read: bool = True, region: str = "any"):
        self._engine = _plateview._frametracker(engine, bool(read), region,
                                                *_trackingchecked(end, min_frames, merge))
        self._previous: Optional[float] = None
        self._next = 0

    def _checked(self, time) -> float:
        _checknumber("a frame's time", time, -math.inf)
        if self._previous is not None and time <= self._previous:
            raise ValueError(f"a frame's time, {time!r} s, is not later than the previous frame's, "
                             f"{self._previous!r} s")
        return float(time)

    def wants(self, time: float) -> bool:
        """Whether a frame at this time (seconds, later than the previous
        frame's) would be searched: one that is not need not be fed, nor
        its pixels made."""
        return self._engine.wants(self._next, self._checked(time))

    def feed(self, frame: Frame, time: float, number: Optional[int] = None) -> List[Event]:
        """One frame at its time: the events of the tracks that end by it,
        oldest first (most frames end none).

        Args:
            frame: its pixels, uint8: H x W grey, H x W x 3 BGR or
                H x W x 4 BGRA, as ``find`` takes them.
            time: seconds, later than the previous frame's.
            number: the frame's number in the video (``FrameTime.frame``);
                by default one more than the previous frame's, 0 for the
                first.

        Raises:
            ValueError: the time is not later than the previous frame's,
                or is not a finite number.
            PictureError: the array is not a picture (its dtype or shape).

        Warns:
            VideoWarning: the engine failed on the frame, which counts as
                one without plates.

        The engine runs without the interpreter lock.
        """
        time = self._checked(time)
        if number is None:
            number = self._next
        _checknumber("number", number, self._next, whole=True)
        events = self._engine.feed(frame, int(number), time)
        self._previous, self._next = time, int(number) + 1
        return events

    def finish(self) -> List[Event]:
        """Every open track ended now (the video is over): their events."""
        return self._engine.finish()


def _framesource(frames, rate: Optional[float], every: int) -> Iterator[Tuple[int, Frame, float]]:
    """Each frame examined, with its number and time: (frame, time) pairs,
    or bare arrays at `rate` frames a second."""
    for number, item in itertools.islice(enumerate(frames), 0, None, every):
        if isinstance(item, numpy.ndarray):
            if rate is None:
                raise ValueError("bare frames want their rate (rate=FRAMES_PER_SECOND), or give (frame, time) pairs")
            yield number, item, number / rate
        else:
            frame, time = item
            yield number, frame, time


def _trackframes(frames, tracker: Tracker, rate: Optional[float], every: int) -> Iterator[Event]:
    for number, frame, time in _framesource(frames, rate, every):
        yield from tracker.feed(frame, time, number)
    yield from tracker.finish()


def _runvideo(run, name: str) -> Iterator[Event]:
    """The run's events as they come; its notices as warnings, and its
    faults after the events before them."""
    try:
        while (item := run.next()) is not None:
            if isinstance(item, str):
                warnings.warn(f"{name}: {item}", VideoWarning, stacklevel=2)
            else:
                yield item
    finally:
        # The generator closed, or an exception (KeyboardInterrupt) in it.
        run.stop()
    summary = run.summary()
    if summary["warning"]:
        warnings.warn(f"{name}: {summary['warning']}", VideoWarning, stacklevel=2)
    if summary["error"]:
        raise VideoError(f"{name}: {summary['error']}")
    if summary["written"]:
        raise OSError(f"{name}: {summary['written']}")


Source = Union[PathLike, Iterable[Tuple[Frame, float]], Iterable[Frame]]


def track(source: Source, engine: str = "v3", *, every: int = 1, fps: Optional[float] = None, end: float = 1.0,
          min_frames: int = 3, merge: float = 10.0, read: bool = True, region: str = "any",
          folder: Optional[PathLike] = None, reconnect: float = 30.0, timeout: float = 10.0,
          rate: Optional[float] = None) -> Iterator[Event]:
    """Every plate passing through a video, one ``Event`` each, yielded as
    its track ends, as ``platefind VIDEO`` reports them.

    >>> for event in plateview.track("clip.mp4"):
    ...     print(event.text, event.first.time, event.last.time, event.frames)

    Args:
        source: a video file (any container and codec that FFmpeg reads,
            known by its content), a stream address ("rtsp://...",
            "http://...") or a camera ("/dev/video0"), as str, bytes or
            os.PathLike; or frames read by the caller: an iterable of
            (frame, time) pairs (numpy pixels as ``Tracker.feed`` takes
            them, seconds), or of bare frames with ``rate``.
        engine, end, min_frames, merge, read, region: as ``Tracker`` takes
            them.
        every: examine every Nth frame only (the others are not searched).
        fps: examine at most this many frames a second of video; None for
            every frame. Not for frames read by the caller (give fewer).
        folder: where to write each event's crop, ``event_N.jpg`` (made
            where missing); None writes nothing. Not for frames read by
            the caller.
        reconnect: seconds: a live source that drops is opened again after
            half a second, then after twice the pause before, up to this;
            0 ends the run at a drop.
        timeout: seconds: the longest wait for a source to open, or for a
            live source's next packet.
        rate: frames per second of bare frames, their times being number /
            rate.

    Yields:
        The events, in the order their tracks end; at the end of the video
        (or of the frames) every open track's.

    Raises:
        VideoError: the source cannot be opened (the message says why), or
            cannot be read on: after every event before the fault.
        OSError: a crop file could not be written (after the events).
        ValueError: an unknown engine or region, a number out of its range, bare
            frames without rate, a time not later than the one before.
        PictureError: a frame that is no picture.

    Warns:
        VideoWarning: what the run went on past: damage that was decoded
            around (after the events), a live source that dropped and was
            opened again, a frame the engine failed on.

    A live source is watched until the generator is closed (``break``,
    ``close()``) or an exception (KeyboardInterrupt) leaves the loop: the run
    stops then. A path runs on a thread of its own, without the interpreter
    lock, while the loop works on the events before.
    """
    _checknumber("every", every, 1, whole=True)
    if fps is not None:
        _checknumber("fps", fps, 0, above=True)
    _checknumber("reconnect", reconnect, 0)
    _checknumber("timeout", timeout, 0, above=True)
    tracking = _trackingchecked(end, min_frames, merge)
    if isinstance(source, (str, bytes, os.PathLike)):
        run = _plateview._videorun(source, engine, bool(read), region, int(every),
                                   0.0 if fps is None else float(fps), *tracking, float(reconnect), float(timeout),
                                   folder)
        return _runvideo(run, os.fsdecode(source))
    if fps is not None or folder is not None:
        raise ValueError("fps and folder are for a video's path or address: sample and save frames you read yourself")
    if rate is not None:
        _checknumber("rate", rate, 0, above=True)
    tracker = Tracker(engine, end=end, min_frames=min_frames, merge=merge, read=read, region=region)
    return _trackframes(iter(source), tracker, rate, int(every))
