"""plateviewd's events as a client sees them when no camera has handed any
in: its state folder, the routes' answers to bad requests, and its refusal
to start without a folder to keep events in. The routes with events are
tested on a service handed events (tests/plateviewd/eventroutetests.cpp)."""

from __future__ import annotations

import os
import pathlib
import sqlite3
import subprocess

import pytest
import requests

from test_service import serve

EMPTY = {"events": [], "next": None}


def test_the_state_folder_is_made_with_the_database(tmp_path: pathlib.Path) -> None:
    folder = tmp_path / "made" / "on" / "demand"
    with serve(tmp_path, f'state_folder = "{folder}"\n') as server:
        answer = requests.get(server.url + "/api/v1/events", timeout=10)
        assert (answer.status_code, answer.json()) == (200, EMPTY)
    assert (folder / "crops").is_dir()
    with sqlite3.connect(folder / "events.db") as db:
        columns = [row[1] for row in db.execute("PRAGMA table_info(events)")]
        assert columns == ["id", "camera", "text", "name", "first", "last", "payload", "crop"]
        assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)


@pytest.mark.parametrize("variable, folder", [
    ("STATE_DIRECTORY", "service"),               # systemd's StateDirectory=
    ("XDG_STATE_HOME", "xdg/plateview"),
    ("HOME", "home/.local/state/plateview"),
])
def test_the_state_folder_defaults_to_the_environments(tmp_path: pathlib.Path, variable: str, folder: str) -> None:
    environment = {k: v for k, v in os.environ.items() if k not in ("STATE_DIRECTORY", "XDG_STATE_HOME", "HOME")}
    environment[variable] = str(tmp_path / folder.split("/")[0])
    with serve(tmp_path, environment=environment):
        pass
    assert (tmp_path / folder / "events.db").is_file()


def test_a_state_folder_that_cannot_be_made_stops_the_start(tmp_path: pathlib.Path) -> None:
    (tmp_path / "file").write_text("not a folder")
    folder = tmp_path / "file" / "state"
    config = tmp_path / "plateviewd.toml"
    config.write_text(f'state_folder = "{folder}"\n')
    result = subprocess.run([os.path.join(os.environ["PLATEVIEW_BIN"], "plateviewd"), "--config", str(config),
                             "--port", "1"], capture_output=True, text=True, timeout=30, check=False)
    assert result.returncode == 1
    assert result.stderr.startswith(f"plateviewd: cannot create the state folder {folder}: "), result.stderr


def test_bad_requests_are_answered_with_their_reason(tmp_path: pathlib.Path) -> None:
    with serve(tmp_path) as server:
        cases = [
            ("/api/v1/events?limit=0", 400, "limit must be a whole number from 1 to 500"),
            ("/api/v1/events?since=tomorrow", 400, "since must be an ISO 8601 time, as 2027-01-03T10:04:05Z"),
            ("/api/v1/events/17/crop.jpg", 404, "no crop for event 17"),
            ("/api/v1/events/x/crop.jpg", 404, "no crop for event x"),
        ]
        for route, status, error in cases:
            answer = requests.get(server.url + route, timeout=10)
            assert (answer.status_code, answer.json()) == (status, {"error": error}), route
        # A text of SQL is a text like any other.
        answer = requests.get(server.url + "/api/v1/events", params={"text": "'; DROP TABLE events; --"}, timeout=10)
        assert (answer.status_code, answer.json()) == (200, EMPTY)
        assert requests.get(server.url + "/api/v1/events", timeout=10).json() == EMPTY


def test_the_live_stream_opens_and_the_service_still_stops(tmp_path: pathlib.Path) -> None:
    with serve(tmp_path) as server:
        stream = requests.get(server.url + "/api/v1/events/live", stream=True, timeout=10)
        assert stream.status_code == 200
        assert stream.headers["Content-Type"] == "text/event-stream"
        assert stream.headers["Cache-Control"] == "no-cache"
        # Left open: SIGTERM still ends the service cleanly (serve checks it).
