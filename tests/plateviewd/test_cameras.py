"""plateviewd watching a camera: a loopback stream that ffmpeg serves from a
drawn clip, the camera's state, counts and latest frame as the routes and the
metrics page show them, its credentials never shown."""

from __future__ import annotations

import pathlib
import re
import shutil
import subprocess
import time
from typing import Dict, List

import cv2
import numpy
import requests

from conftest import FRAME_SIZE, TWO_PASSAGES, draw_frames, write_video
from test_service import Server, free_port

WAIT_SECONDS = 60  # the longest wait for the camera to run and count frames
CLIP_FRAMES = 750  # 30 s: the two passages, then the scene alone, while the checks run
SECRET = "s3cret-pass"


def serving(clip: pathlib.Path, port: int, loop: bool = False) -> List[str]:
    """ffmpeg serving the clip (in a loop, or once) in real time to one
    client, as H.264 in an MPEG transport stream (which carries its decoder's
    settings in-band, as a camera's stream does)."""
    return [shutil.which("ffmpeg") or "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re",
            *(["-stream_loop", "-1"] if loop else []), "-i", str(clip), "-c:v", "libx264", "-preset", "veryfast",
            "-pix_fmt", "yuv420p", "-f", "mpegts", "-listen", "1", f"http://127.0.0.1:{port}/"]


def stream(clip: pathlib.Path, port: int) -> subprocess.Popen:
    return subprocess.Popen(serving(clip, port))


def running_camera(server: Server) -> Dict:
    """The camera once it runs and has frames examined; the stream is not yet
    listening when the service starts, so it is first opened again."""
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        [camera] = requests.get(server.url + "/api/v1/cameras", timeout=10).json()["cameras"]
        if camera["state"] == "running" and camera["examined"] > 0:
            return camera
        assert time.monotonic() < deadline, camera
        time.sleep(0.1)


def test_a_camera_on_a_stream_is_shown_running_with_its_frame_and_counts(tmp_path: pathlib.Path) -> None:
    clip = write_video(tmp_path / "clip.mp4", draw_frames(count=CLIP_FRAMES))
    port = free_port()
    server = Server(tmp_path, f'[[camera]]\nname = "gate"\naddress = "http://viewer:{SECRET}@127.0.0.1:{port}/"\n')
    ffmpeg = stream(clip, port)
    try:
        camera = running_camera(server)
        assert camera["name"] == "gate" and camera["engine"] == "v3"
        assert camera["address"] == f"http://***@127.0.0.1:{port}/"
        assert camera["frames"] >= camera["examined"] > 0
        assert camera["skipped"] >= 0 and camera["events"] >= 0 and camera["fps"] > 0
        assert (camera["error"] is None) == (camera["error_time"] is None)

        frame = requests.get(server.url + "/api/v1/cameras/gate/frame.jpg", timeout=10)
        assert frame.status_code == 200 and frame.headers["Content-Type"] == "image/jpeg"
        picture = cv2.imdecode(numpy.frombuffer(frame.content, numpy.uint8), cv2.IMREAD_COLOR)
        assert picture is not None and picture.shape[1::-1] == FRAME_SIZE
        missing = requests.get(server.url + "/api/v1/cameras/yard/frame.jpg", timeout=10)
        assert missing.status_code == 404 and "yard" in missing.json()["error"]

        page = requests.get(server.url + "/metrics", timeout=10).text
        frames = re.search(r'^plateviewd_frames_total\{camera="gate"\} (\d+)$', page, re.M)
        assert frames and int(frames.group(1)) > 0, page
        for line in ('plateviewd_skipped_frames_total{camera="gate"} ', 'plateviewd_events_total{camera="gate"} ',
                     'plateviewd_camera_state{camera="gate",state="running"} 1\n',
                     'plateviewd_camera_state{camera="gate",state="reconnecting"} 0\n'):
            assert line in page
        for shown in (requests.get(server.url + "/api/v1/cameras", timeout=10).text, page):
            assert SECRET not in shown and "viewer" not in shown
    except BaseException:
        server.process.kill()
        server.process.wait()
        raise
    finally:
        ffmpeg.kill()
        ffmpeg.wait()
    # Stopped while its camera runs, it ends at once and cleanly.
    assert SECRET not in server.stop()


def listed_events(server: Server, count: int) -> list:
    """The stored events once there are `count`, oldest first."""
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        events = requests.get(server.url + "/api/v1/events", timeout=10).json()["events"]
        if len(events) >= count:
            return events[::-1]
        assert time.monotonic() < deadline, events
        time.sleep(0.2)


def test_a_cameras_events_are_stored_with_their_crops_and_kept_across_a_restart(tmp_path: pathlib.Path) -> None:
    clip = write_video(tmp_path / "clip.mp4", draw_frames())
    config = f'[[camera]]\nname = "yard"\naddress = "{clip}"\n'
    server = Server(tmp_path, config)
    try:
        events = listed_events(server, len(TWO_PASSAGES))
        assert [(e["camera"], e["text"]) for e in events] == [("yard", p.text) for p in TWO_PASSAGES]
        for event in events:
            crop = requests.get(server.url + event["crop"], timeout=10)
            assert crop.status_code == 200 and crop.headers["Content-Type"] == "image/jpeg"
            assert cv2.imdecode(numpy.frombuffer(crop.content, numpy.uint8), cv2.IMREAD_COLOR) is not None
    finally:
        server.stop()
    # The file's camera has ended; a service started again on the same state
    # folder, with no camera, lists the same events.
    again = Server(tmp_path, "")
    try:
        assert requests.get(again.url + "/api/v1/events", timeout=10).json()["events"][::-1] == events
    finally:
        again.stop()
