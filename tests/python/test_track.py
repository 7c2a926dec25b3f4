"""Plates followed across a video's frames from Python: plateview.track on a
video file it decodes and on frames the caller gives, and plateview.Tracker
fed frame by frame, on clips of drawn plates passing across a drawn scene."""

from __future__ import annotations

import math
import warnings

import cv2
import numpy
import pytest

import plateview
from conftest import FRAME_RATE, TWO_PASSAGES, draw_frames, write_video

# frames: a plate coming into sight is found by the next search of a whole
# frame, twice a second; a track's last frame is the last it was found in.
FOUND_WITHIN = round(0.5 * FRAME_RATE)
# frames between the events of the file decoded and of the frames drawn:
# the encoding changes a few pixels, not where a plate is found.
SAME_WITHIN = 2


def passages_of(events):
    return [(e.text, e.first.frame, e.last.frame) for e in events]


def assert_same_events(events, expected):
    assert [e.text for e in events] == [e.text for e in expected]
    for event, other in zip(events, expected):
        assert abs(event.first.frame - other.first.frame) <= SAME_WITHIN, passages_of([event, other])
        assert abs(event.last.frame - other.last.frame) <= SAME_WITHIN, passages_of([event, other])


def test_track_on_a_file_gives_one_event_per_passage(clip, tmp_path):
    events = list(plateview.track(clip, folder=tmp_path / "crops"))
    assert [e.text for e in events] == [p.text for p in TWO_PASSAGES]
    assert [e.number for e in events] == [1, 2]
    for event, passage in zip(events, TWO_PASSAGES):
        assert passage.first <= event.first.frame <= passage.first + FOUND_WITHIN
        assert passage.first + passage.frames - 1 - SAME_WITHIN <= event.last.frame <= passage.first + passage.frames
        assert event.first.frame <= event.best.frame <= event.last.frame
        assert event.first.time == pytest.approx(event.first.frame / FRAME_RATE)
        assert event.first.clock is None
        assert event.alternatives[0] == plateview.Alternative(event.text, event.confidence)
        assert event.engine == "v3" and event.frames > 10
        assert event.crop.shape == (event.box[3], event.box[2], 3)
        saved = cv2.imread(event.file)
        assert saved is not None and saved.shape == event.crop.shape


@pytest.mark.parametrize("given", ["tracker", "pairs", "rate"])
def test_frames_given_give_the_files_events(clip, given):
    frames = draw_frames()
    if given == "tracker":
        tracker = plateview.Tracker()
        events = [e for n, frame in enumerate(frames) for e in tracker.feed(frame, n / FRAME_RATE)]
        events += tracker.finish()
    elif given == "pairs":
        events = list(plateview.track((frame, n / FRAME_RATE) for n, frame in enumerate(frames)))
    else:
        events = list(plateview.track(iter(frames), rate=FRAME_RATE))
    assert_same_events(events, list(plateview.track(clip)))


def test_grey_and_bgra_frames_are_followed_as_bgr():
    frames = draw_frames()
    colour = passages_of(plateview.track(frames, rate=FRAME_RATE))
    for conversion in (cv2.COLOR_BGR2GRAY, cv2.COLOR_BGR2BGRA):
        converted = [cv2.cvtColor(frame, conversion) for frame in frames]
        assert [text for text, _, _ in passages_of(plateview.track(converted, rate=FRAME_RATE))] == \
            [text for text, _, _ in colour]


@pytest.mark.parametrize("time, message", [
    (0.04, "a frame's time, 0.04 s, is not later than the previous frame's, 0.04 s"),
    (0.0, "a frame's time, 0.0 s, is not later than the previous frame's, 0.04 s"),
    (math.nan, "a frame's time is a number, not nan"),
])
def test_a_time_not_later_than_the_one_before_is_refused(time, message):
    tracker = plateview.Tracker()
    frame = draw_frames(count=1)[0]
    tracker.feed(frame, 0.04)
    with pytest.raises(ValueError) as raised:
        tracker.feed(frame, time)
    assert str(raised.value) == message


@pytest.mark.parametrize("frame, message", [
    (numpy.zeros((0, 640, 3), numpy.uint8), "the picture array of shape (0, 640, 3): the picture has no pixels"),
    (numpy.zeros((360, 640), numpy.float32), "the picture array's pixels are float32, not uint8"),
])
def test_a_frame_that_is_no_picture_raises_pictureerror(frame, message):
    with pytest.raises(plateview.PictureError) as raised:
        plateview.Tracker().feed(frame, 0.0)
    assert str(raised.value) == message


def test_bare_frames_want_their_rate():
    with pytest.raises(ValueError, match="bare frames want their rate"):
        list(plateview.track(draw_frames(count=2)))


@pytest.mark.parametrize("name, content, reason", [
    ("missing.mp4", None, "No such file or directory"),
    ("notes.mp4", b"these are notes, not a video\n" * 40, "Invalid data found when processing input"),
])
def test_a_video_that_cannot_be_opened_raises_videoerror(tmp_path, name, content, reason):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(plateview.VideoError) as raised:
        next(plateview.track(path))
    assert str(raised.value) == f"{path}: {reason}"
    assert isinstance(raised.value, OSError)


def test_a_damaged_file_gives_its_events_then_a_warning(tmp_path):
    whole = write_video(tmp_path / "clip.avi", draw_frames(), "MJPG").read_bytes()
    # Cut within the gap between the passages: the first passage is whole.
    cut = tmp_path / "cut.avi"
    cut.write_bytes(whole[:len(whole) * 6 // 10])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        events = list(plateview.track(cut))
    assert [e.text for e in events] == [TWO_PASSAGES[0].text]
    assert [w.category for w in caught] == [plateview.VideoWarning]
    assert str(caught[0].message).startswith(f"{cut}: damaged data near frame ")
    assert caught[0].filename == __file__

