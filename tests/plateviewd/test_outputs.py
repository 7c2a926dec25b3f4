"""plateviewd's outputs as their peers see them: Debian's mosquitto broker
and a webhook server on the loopback, started by the tests, and the events
put into the real database file with SQL, as the events store writes them."""

from __future__ import annotations

import base64
import email.parser
import getpass
import http.server
import json
import pathlib
import signal
import socket
import sqlite3
import subprocess
import threading
import time
from typing import Callable, Dict, Iterator, List, Optional

import cv2
import pytest

from conftest import draw_car
from test_service import Server, free_port

WAIT_SECONDS = 60  # the longest wait for what the outputs send
USER, PASSWORD = "plates", "broker-s3cret"
SECRET_HEADER = "Bearer webhook-s3cret"

def until(condition: Callable[[], bool], what: str, seconds: float = WAIT_SECONDS) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"no {what} within {seconds} s"
        time.sleep(0.05)


class Events:
    """The events table of FOLDER/events.db, as a plateviewd started and
    stopped once there makes it, rows added as the store adds them: the
    crop's file first, then the row with its payload in one transaction."""

    def __init__(self, folder: pathlib.Path) -> None:
        self.folder = folder
        Server(folder, f'state_folder = "{folder}"\n').stop()
        self.db = sqlite3.connect(folder / "events.db", isolation_level=None, check_same_thread=False)
        self.payloads: Dict[int, str] = {}

    def add(self, camera: str = "gate", crop: Optional[bytes] = None) -> int:
        self.db.execute("BEGIN IMMEDIATE")
        [number] = self.db.execute("SELECT coalesce(max(id), 0) + 1 FROM events").fetchone()
        if crop is not None:
            (self.folder / "crops").mkdir(exist_ok=True)
            (self.folder / "crops" / f"{number}.jpg").write_bytes(crop)
        payload = json.dumps({"id": number, "camera": camera, "engine": "v3", "text": f"AB{number:04d}",
                              "name": "", "crop": f"/api/v1/events/{number}/crop.jpg" if crop else None})
        self.db.execute("INSERT INTO events (id, camera, text, name, first, last, payload, crop) "
                        "VALUES (?, ?, ?, '', ?, ?, ?, ?)", (number, camera, f"AB{number:04d}", time.time(),
                                                               time.time(), payload, int(crop is not None)))
        self.db.execute("COMMIT")
        self.payloads[number] = payload
        return number

    def cursor(self, output: str) -> Optional[int]:
        if not self.db.execute("SELECT 1 FROM sqlite_master WHERE name = 'delivered'").fetchone():
            return None
        row = self.db.execute("SELECT upto FROM delivered WHERE output = ?", (output,)).fetchone()
        return row[0] if row else None


class Broker:
    """Debian's mosquitto on a free loopback port, with a password and its
    messages kept on disk across a stop and a start."""

    def __init__(self, folder: pathlib.Path) -> None:
        self.port = free_port()
        passwords = folder / "passwords"
        subprocess.run(["mosquitto_passwd", "-b", "-c", str(passwords), USER, PASSWORD], check=True)
        self.config = folder / "mosquitto.conf"
        # Run as root, it would become the user mosquitto, who cannot read the
        # test's folder. One message at a time in flight to the subscriber, so
        # that the broker, too, sends again at a restart only the newest.
        self.config.write_text(f"listener {self.port} 127.0.0.1\nallow_anonymous false\nuser {getpass.getuser()}\n"
                               f"password_file {passwords}\npersistence true\npersistence_location {folder}/\n"
                               "max_inflight_messages 1\n")
        self.process: Optional[subprocess.Popen] = None
        self.start()

    def start(self) -> None:
        self.process = subprocess.Popen(["mosquitto", "-c", str(self.config)], stderr=subprocess.DEVNULL)

        def listening() -> bool:
            assert self.process.poll() is None, "mosquitto ended"
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        until(listening, "broker listening")

    def stop(self) -> None:
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=WAIT_SECONDS)

    def client(self, *options: str) -> List[str]:
        return ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-u", USER, "-P", PASSWORD, "-q", "1",
                "-F", "%q %r %t %p", *options]

    def status(self) -> str:
        """The retained status, as a new subscriber gets it: "QOS RETAINED PAYLOAD"."""
        got = subprocess.run(self.client("-t", "plateview/status", "-C", "1", "-W", "5"), capture_output=True,
                             text=True, check=False)
        return got.stdout.strip().replace("plateview/status ", "")


@pytest.fixture
def broker(tmp_path: pathlib.Path) -> Iterator[Broker]:
    running = Broker(tmp_path)
    yield running
    running.stop()


class Subscriber:
    """mosquitto_sub on the plates' topics, with a session the broker keeps
    while it is away, each message's (QoS, topic, payload) in `messages`."""

    def __init__(self, broker: Broker) -> None:
        self.process = subprocess.Popen(broker.client("-c", "-i", "plates-test", "-t", "plateview/+/plate"),
                                        stdout=subprocess.PIPE, text=True)
        self.messages: List[tuple] = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self) -> None:
        for line in self.process.stdout:
            qos, _, topic, payload = line.rstrip("\n").split(" ", 3)
            self.messages.append((int(qos), topic, payload))

    def ids(self) -> List[int]:
        return [json.loads(payload)["id"] for _, _, payload in self.messages]

    def close(self) -> None:
        self.process.terminate()
        self.process.wait()


def mqtt_config(folder: pathlib.Path, broker: Broker, crop: bool = False) -> str:
    (folder / "password").write_text(PASSWORD + "\n")
    return (f'state_folder = "{folder}"\n[mqtt]\nport = {broker.port}\nusername = "{USER}"\n'
            f'password_file = "{folder / "password"}"\ncrop = {"true" if crop else "false"}\n')


def crop_jpeg() -> bytes:
    return cv2.imencode(".jpg", draw_car([(100, 60, 200, 44)], size=(400, 200)))[1].tobytes()


@pytest.mark.parametrize("ending", ["stopped", "killed"])
def test_mqtt_sends_new_events_in_order_with_qos1_and_tells_its_status(tmp_path: pathlib.Path, broker: Broker,
                                                                      ending: str) -> None:
    events = Events(tmp_path)
    history = [events.add(), events.add()]
    subscriber = Subscriber(broker)
    server = Server(tmp_path, mqtt_config(tmp_path, broker, crop=True))
    jpeg = crop_jpeg()
    try:
        until(lambda: broker.status() == "1 1 online", "retained online status")
        # A new output starts at the newest event: the history is not sent.
        assert events.cursor("mqtt") == history[-1]
        added = [events.add(camera, jpeg if camera == "drive" else None)
                 for camera in ("gate", "drive", "gate", "gate", "drive")]
        until(lambda: len(subscriber.messages) >= len(added), "events")
        assert subscriber.ids() == added
        assert [(qos, topic) for qos, topic, _ in subscriber.messages] == [
            (1, f"plateview/{json.loads(events.payloads[i])['camera']}/plate") for i in added]
        # Each payload as stored, with the crop's JPEG where there is one.
        assert [payload for _, _, payload in subscriber.messages if "crop_jpeg" not in payload] == [
            events.payloads[i] for i in added if json.loads(events.payloads[i])["crop"] is None]
        assert [json.loads(payload) for _, _, payload in subscriber.messages if "crop_jpeg" in payload] == [
            {**json.loads(events.payloads[i]), "crop_jpeg": base64.b64encode(jpeg).decode()}
            for i in added if json.loads(events.payloads[i])["crop"]]
        until(lambda: events.cursor("mqtt") == added[-1], "cursor at the last event")
    finally:
        subscriber.close()
        if ending == "killed":
            server.process.kill()
            server.process.wait()
            errors = server.process.stderr.read()
        else:
            errors = server.stop()
    # The last will when killed, a clean "offline" when stopped: retained either way.
    until(lambda: broker.status() == "1 1 offline", "retained offline status")
    assert PASSWORD not in errors


def test_mqtt_loses_nothing_while_the_broker_stops_and_starts(tmp_path: pathlib.Path, broker: Broker) -> None:
    events = Events(tmp_path)
    subscriber = Subscriber(broker)
    server = Server(tmp_path, mqtt_config(tmp_path, broker))
    added: List[int] = []

    def add_events() -> None:
        # Faster than they are sent, so that one is in flight when the broker goes.
        for _ in range(600):
            added.append(events.add())
    try:
        until(lambda: events.cursor("mqtt") is not None, "the output's cursor")
        adding = threading.Thread(target=add_events)
        adding.start()
        for _ in range(2):
            # While events are being sent.
            sent = len(subscriber.messages)
            until(lambda: len(subscriber.messages) >= sent + 50, "events sent")
            broker.stop()
            time.sleep(1)
            broker.start()
        adding.join()
        until(lambda: events.cursor("mqtt") == added[-1], "cursor at the last event", 120)
        until(lambda: set(subscriber.ids()) == set(added), "every event", 30)
    finally:
        subscriber.close()
        errors = server.stop()
    ids = subscriber.ids()
    firsts = [i for n, i in enumerate(ids) if i not in ids[:n]]
    assert firsts == added
    # Events are sent one at a time, so the only one that may come twice is
    # the newest at each stop of the broker: the one the service had in flight
    # (resent as it was never acknowledged), or the one the broker had not yet
    # had acknowledged by the subscriber. One acknowledged before it would be
    # older than the newest.
    for n, i in enumerate(ids):
        if i in ids[:n]:
            assert i == max(ids[:n]), f"{i} sent again after {max(ids[:n])} was acknowledged"
    assert len(ids) - len(added) <= 4, "at most two events again per stop of the broker"
    assert "went away" in errors or "not connected" in errors


class Webhook:
    """An HTTP server on the loopback that refuses the first `failures`
    requests with 500 and accepts the rest with 204, noting each one; or,
    when `hangs`, answers none."""

    def __init__(self, failures: int, hangs: bool = False) -> None:
        self.requests: List[Dict] = []
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self) -> None:
                body = self.rfile.read(int(self.headers["Content-Length"]))
                hook.requests.append({"time": time.monotonic(), "path": self.path, "headers": self.headers,
                                      "body": body})
                if hangs:
                    time.sleep(WAIT_SECONDS)
                self.send_response(500 if len(hook.requests) <= failures else 204)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args) -> None:
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/hooks/plates?from=plateviewd"

    def accepted(self, failures: int) -> List[Dict]:
        return self.requests[failures:]

    def close(self) -> None:
        self.server.shutdown()


def webhook_config(folder: pathlib.Path, hook: Webhook, crop: bool = False) -> str:
    (folder / "headers").write_text(f"# sent with each POST\nAuthorization: {SECRET_HEADER}\nX-Sent-By: tests\n")
    return (f'state_folder = "{folder}"\n[[webhook]]\nname = "home"\nurl = "{hook.url}"\n'
            f'crop = {"true" if crop else "false"}\nheaders_file = "{folder / "headers"}"\n')


def event_of(request: Dict) -> str:
    """The event's JSON of a POST, alone or the "event" part of a form;
    with the form's "crop" part, when there is one."""
    kind = request["headers"]["Content-Type"]
    if kind == "application/json":
        return request["body"].decode()
    message = email.parser.BytesParser().parsebytes(b"Content-Type: " + kind.encode() + b"\r\n\r\n" + request["body"])
    parts = {part.get_param("name", header="content-disposition"): part for part in message.get_payload()}
    request["crop"] = parts["crop"].get_payload(decode=True) if "crop" in parts else None
    return parts["event"].get_payload(decode=True).decode()


@pytest.mark.parametrize("crop", [False, True])
def test_webhook_retries_with_growing_pauses_and_delivers_in_order(tmp_path: pathlib.Path, crop: bool) -> None:
    failures = 3
    hook = Webhook(failures)
    events = Events(tmp_path)
    server = Server(tmp_path, webhook_config(tmp_path, hook, crop))
    jpeg = crop_jpeg()
    try:
        until(lambda: events.cursor("webhook:home") is not None, "the output's cursor")
        added = [events.add(crop=jpeg if crop and n % 2 == 0 else None) for n in range(4)]
        until(lambda: len(hook.accepted(failures)) == len(added), "accepted events")
        until(lambda: events.cursor("webhook:home") == added[-1], "cursor at the last event")
    finally:
        errors = server.stop()
        hook.close()
    # The first event until it is accepted, then the others in order.
    assert [event_of(r) for r in hook.requests] == [events.payloads[added[0]]] * failures + [
        events.payloads[i] for i in added]
    gaps = [b["time"] - a["time"] for a, b in zip(hook.requests, hook.requests[1:failures + 1])]
    for gap, pause in zip(gaps, (0.5, 1, 2)):
        assert gap >= pause * 0.9, f"retried after {gaps} s"
    for request in hook.requests:
        assert request["path"] == "/hooks/plates?from=plateviewd"
        assert request["headers"]["Authorization"] == SECRET_HEADER
        assert request["headers"]["X-Sent-By"] == "tests"
    if crop:
        assert [r["crop"] for r in hook.accepted(failures)] == [jpeg, None, jpeg, None]
    assert "webhook:home: event 1: HTTP 500; trying again in 0.5 s" in errors
    assert SECRET_HEADER not in errors


def test_a_restarted_service_resends_nothing_acknowledged(tmp_path: pathlib.Path) -> None:
    hook = Webhook(0)
    events = Events(tmp_path)
    config = webhook_config(tmp_path, hook)
    try:
        first = Server(tmp_path, config)
        until(lambda: events.cursor("webhook:home") is not None, "the output's cursor")
        added = [events.add() for _ in range(3)]
        until(lambda: events.cursor("webhook:home") == added[-1], "cursor at the last event")
        first.stop()
        added += [events.add() for _ in range(2)]
        second = Server(tmp_path, config)
        until(lambda: events.cursor("webhook:home") == added[-1], "cursor at the last event")
        second.stop()
    finally:
        hook.close()
    assert [event_of(r) for r in hook.requests] == [events.payloads[i] for i in added]


def test_a_stop_cuts_short_a_delivery_the_peer_does_not_answer(tmp_path: pathlib.Path) -> None:
    # The webhook's wait for an answer (30 s) is longer than Server.stop's.
    hook = Webhook(0, hangs=True)
    events = Events(tmp_path)
    server = Server(tmp_path, webhook_config(tmp_path, hook))
    try:
        until(lambda: events.cursor("webhook:home") is not None, "the output's cursor")
        events.add()
        until(lambda: len(hook.requests) == 1, "the event's POST")
        server.stop()
    finally:
        hook.close()
    assert events.cursor("webhook:home") == 0, "not acknowledged"
