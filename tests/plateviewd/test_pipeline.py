"""plateviewd from a camera to the broker: a loopback stream that ffmpeg
serves, the events stored, sent over MQTT to Debian's mosquitto, and the
service killed with SIGKILL mid-stream and started again."""

from __future__ import annotations

import json
import pathlib
import sqlite3
import subprocess
import threading
import time
from typing import List, Optional

import requests

from conftest import Passage, draw_frames, write_video
from test_cameras import serving
from test_outputs import Broker, Subscriber, broker, mqtt_config, until  # noqa: F401 (a fixture)
from test_service import Server, free_port

# Four plates, one after the other, each gap longer than a track's end: 6.4 s
# of video, played in a loop.
PASSAGES = [Passage(text, 40 * n, 24, (170, 190), (470, 190)) for n, text in
            enumerate(["M4T807", "AB123CD", "KX9042", "TR55ZL"])]
CLIP_FRAMES = 160
EVENTS_WAITING = 2  # events stored while the broker is away, before the kill
EVENTS_AFTER_RESTART = 3


class LoopingStream:
    """ffmpeg serving the clip in a loop, in real time, to one client at a
    time, listening again for the next one when its client goes."""

    def __init__(self, clip: pathlib.Path) -> None:
        self.port = free_port()
        self.clip = clip
        self.running = True
        self.process: Optional[subprocess.Popen] = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self) -> None:
        while self.running:
            self.process = subprocess.Popen(serving(self.clip, self.port, loop=True))
            self.process.wait()

    def close(self) -> None:
        self.running = False
        if self.process:
            self.process.kill()
        self.thread.join(timeout=10)
        if self.process:
            self.process.kill()


def stored_ids(folder: pathlib.Path) -> List[int]:
    with sqlite3.connect(folder / "events.db") as db:
        return [row[0] for row in db.execute("SELECT id FROM events ORDER BY id")]


def cursor(folder: pathlib.Path) -> int:
    with sqlite3.connect(folder / "events.db") as db:
        row = db.execute("SELECT upto FROM delivered WHERE output = 'mqtt'").fetchone()
    return row[0] if row else 0


def test_events_waiting_for_the_broker_survive_a_kill_mid_stream_and_are_sent_once_it_is_back(
        tmp_path: pathlib.Path, broker: Broker) -> None:
    clip = write_video(tmp_path / "clip.mp4", draw_frames(PASSAGES, CLIP_FRAMES))
    stream = LoopingStream(clip)
    config = (mqtt_config(tmp_path, broker) +
              f'[[camera]]\nname = "gate"\naddress = "http://127.0.0.1:{stream.port}/"\nmerge = 0\n')
    subscriber = Subscriber(broker)
    server = Server(tmp_path, config)
    try:
        until(lambda: cursor(tmp_path) >= 1, "an event delivered", 120)
        # The broker goes: the events from now on wait in the database.
        broker.stop()
        received = max(subscriber.ids())
        until(lambda: len(stored_ids(tmp_path)) >= cursor(tmp_path) + EVENTS_WAITING, "events waiting", 120)
        server.process.kill()
        server.process.wait()
        before = stored_ids(tmp_path)
        acknowledged = cursor(tmp_path)
        assert acknowledged < max(before)

        server = Server(tmp_path, config)
        broker.start()
        until(lambda: len(stored_ids(tmp_path)) >= len(before) + EVENTS_AFTER_RESTART, "events after the restart",
              120)
        until(lambda: cursor(tmp_path) == max(stored_ids(tmp_path)), "every event acknowledged")
        until(lambda: set(subscriber.ids()) >= set(stored_ids(tmp_path)), "every event received")
        listed = [event["id"] for event in requests.get(server.url + "/api/v1/events?limit=500",
                                                        timeout=10).json()["events"]]
    finally:
        server.process.kill()
        server.process.wait()
        subscriber.close()
        stream.close()
    stored = stored_ids(tmp_path)
    # Every event stored, those that waited through the kill among them, is
    # listed and was received, first in the order stored.
    assert set(before) <= set(stored) and sorted(listed) == stored
    ids = subscriber.ids()
    assert set(ids) == set(stored)
    assert [i for n, i in enumerate(ids) if i not in ids[:n]] == stored
    # Only the event the service had in flight when the broker went (never
    # acknowledged, so sent again), or the one the broker had in flight to its
    # subscriber then, may come twice.
    again = {i for n, i in enumerate(ids) if i in ids[:n]}
    assert again <= {acknowledged + 1, received}, (again, acknowledged, received)
    # The texts are the plates' (some may be missed around the kill, none made up).
    texts = {json.loads(payload)["text"] for _, _, payload in subscriber.messages}
    assert texts <= {p.text for p in PASSAGES}, texts
