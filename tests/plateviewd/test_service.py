"""plateviewd as its clients call it: the real server on the loopback, real
requests with requests (what Home Assistant's, Node-RED's and Blue Iris's
integrations send), its answers against platefind's on the same drawn car."""

from __future__ import annotations

import base64
import contextlib
import functools
import http.server
import json
import os
import pathlib
import signal
import socket
import subprocess
import threading
import time
from typing import Dict, Iterator, List, Optional

import cv2
import numpy
import pytest
import requests

from conftest import REGION_READINGS, REGION_TEXT, TWO_PLATES, draw_car, draw_text_car, json_lines, platefind, write_picture

START_SECONDS = 30  # the longest wait for the server to answer /healthz
STOP_SECONDS = 10   # the longest wait for it to end after SIGTERM
KEY = "k3y-for-the-tests"


def free_port() -> int:
    """A loopback port nothing listens on at the time of the call."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """A plateviewd of this build on a free port of the loopback."""

    def __init__(self, folder: pathlib.Path, config: str, environment: Optional[Dict[str, str]] = None) -> None:
        self.port = free_port()
        path = folder / "plateviewd.toml"
        path.write_text(config)
        self.process = subprocess.Popen(
            [os.path.join(os.environ["PLATEVIEW_BIN"], "plateviewd"), "--config", str(path), "--port",
             str(self.port)], stderr=subprocess.PIPE, text=True,
            env=environment if environment is not None else dict(os.environ, STATE_DIRECTORY=str(folder / "state")))
        self.url = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + START_SECONDS
        while True:
            try:
                requests.get(self.url + "/healthz", timeout=1)
                return
            except requests.ConnectionError:
                assert self.process.poll() is None, self.process.stderr.read()
                assert time.monotonic() < deadline, "plateviewd did not start"
                time.sleep(0.05)

    def post(self, route: str, **kwargs) -> requests.Response:
        return requests.post(self.url + route, timeout=60, **kwargs)

    def stop(self) -> str:
        """SIGTERM ends it at once, cleanly: exit status 0."""
        self.process.send_signal(signal.SIGTERM)
        _, errors = self.process.communicate(timeout=STOP_SECONDS)
        assert self.process.returncode == 0, errors
        return errors


@contextlib.contextmanager
def serve(folder: pathlib.Path, config: str = "", environment: Optional[Dict[str, str]] = None) -> Iterator[Server]:
    """The server, stopped at the end even when a check failed; its state
    folder in `folder` unless the environment or the config says otherwise."""
    server = Server(folder, config, environment)
    try:
        yield server
    except BaseException:
        server.process.kill()
        server.process.wait()
        raise
    errors = server.stop()
    assert KEY not in errors, "a key was written to the log"


@pytest.fixture
def server(tmp_path: pathlib.Path) -> Iterator[Server]:
    with serve(tmp_path) as running:
        yield running


@pytest.fixture
def picture(tmp_path: pathlib.Path) -> pathlib.Path:
    return write_picture(tmp_path / "car.jpg", draw_car(TWO_PLATES))


def platefind_plates(picture: pathlib.Path, engine: str = "v3") -> List[Dict]:
    """platefind --json's plates of the picture, those read as a text."""
    result = platefind(["-e", engine, "--json", "--no-crops", str(picture)], picture.parent)
    assert result.returncode == 0, result.stderr
    [line] = json_lines(result.stdout)
    return line["crops"]


def boxes(plates: List[Dict]) -> List[List[int]]:
    return [[p["x"], p["y"], p["x"] + p["width"], p["y"] + p["height"]] for p in plates]


@pytest.mark.parametrize("route", ["/v1/vision/alpr", "/v1/image/alpr"])
def test_codeproject_answer_holds_platefinds_plates(server: Server, picture: pathlib.Path, route: str) -> None:
    # Blue Iris and Agent DVR post the frame as the multipart file "upload".
    answer = server.post(route, files={"upload": ("frame.jpg", picture.read_bytes(), "image/jpeg")})
    assert answer.status_code == 200
    reply = answer.json()
    expected = [p for p in platefind_plates(picture) if p["text"]]
    assert expected, "the drawn car's plates are read"
    assert reply["success"] is True
    assert reply["count"] == len(expected)
    assert reply["message"] == "Found Plate: " + ", ".join(p["text"] for p in expected)
    assert [[p["x_min"], p["y_min"], p["x_max"], p["y_max"]] for p in reply["predictions"]] == boxes(expected)
    assert [p["plate"] for p in reply["predictions"]] == [p["text"] for p in expected]
    assert [p["label"] for p in reply["predictions"]] == ["Plate: " + p["text"] for p in expected]
    assert [p["confidence"] for p in reply["predictions"]] == [p["score"] for p in expected]
    assert reply["moduleId"] == "ALPR" and reply["command"] == "alpr"
    for number in ("processMs", "inferenceMs", "analysisRoundTripMs"):
        assert reply[number] > 0
    assert reply["analysisRoundTripMs"] >= reply["processMs"]


def test_codeproject_min_confidence_leaves_out_less_sure_plates(server: Server, picture: pathlib.Path) -> None:
    scores = sorted(p["score"] for p in platefind_plates(picture) if p["text"])
    between = (scores[0] + scores[-1]) / 2
    assert scores[0] < between < scores[-1], "the drawn plates have different scores"
    reply = server.post("/v1/vision/alpr", files={"upload": ("car.jpg", picture.read_bytes())},
                        data={"min_confidence": str(between)}).json()
    assert [p["confidence"] for p in reply["predictions"]] == [s for s in scores[::-1] if s >= between]


@pytest.mark.parametrize("sent", ["file", "base64"])
def test_platerecognizer_answer_holds_platefinds_plates(server: Server, picture: pathlib.Path, sent: str) -> None:
    # Home Assistant posts the file; Node-RED and Homey the base64 text of it.
    upload = (("car.jpg", picture.read_bytes(), "image/jpeg") if sent == "file"
              else (None, base64.b64encode(picture.read_bytes()).decode()))
    answer = server.post("/v1/plate-reader/", files={"upload": upload},
                         data={"camera_id": "gate", "timestamp": "2026-05-01T10:00:00Z", "regions": "gb"},
                         headers={"Authorization": "Token not-needed"})
    assert answer.status_code == 201
    reply = answer.json()
    expected = [p for p in platefind_plates(picture) if p["text"]]
    assert reply["filename"] == ("car.jpg" if sent == "file" else None)
    assert reply["camera_id"] == "gate" and reply["timestamp"] == "2026-05-01T10:00:00Z"
    assert reply["processing_time"] > 0
    results = reply["results"]
    assert [r["plate"] for r in results] == [p["text"].lower() for p in expected]
    assert [[r["box"][k] for k in ("xmin", "ymin", "xmax", "ymax")] for r in results] == boxes(expected)
    assert [r["score"] for r in results] == [p["confidence"] for p in expected]
    assert [r["dscore"] for r in results] == [p["score"] for p in expected]
    assert [r["candidates"] for r in results] == [
        [{"plate": a["text"].lower(), "score": a["confidence"]} for a in p["alternatives"]] for p in expected]
    assert [r["region"] for r in results] == [{"code": "gb", "score": 1}] * len(expected)


# (the route, its fields, the formats they name): Plate Recognizer's regions
# by their first code, the service's own region; none reads as any.
REGION_REQUESTS = [("/v1/plate-reader/", {}, "any"), ("/v1/plate-reader/", {"regions": "br,us"}, "br"),
                   ("/v1/plate-reader/", {"regions": "us-ca"}, "us"), ("/v1/plate-reader/", {"regions": "gb"}, "eu"),
                   ("/api/v1/read", {}, "any"), ("/api/v1/read", {"region": "br"}, "br"),
                   ("/api/v1/read", {"region": "us"}, "us")]


def test_the_region_asked_for_ranks_the_readings(tmp_path: pathlib.Path, server: Server) -> None:
    picture = write_picture(tmp_path / "text.png", draw_text_car(REGION_TEXT))
    for route, fields, region in REGION_REQUESTS:
        with subtest(route, fields):
            answer = server.post(route, files={"upload": ("text.png", picture.read_bytes())}, data=fields)
            assert answer.status_code in (200, 201), answer.text
            reply = answer.json()
            texts = ([r["plate"] for r in reply["results"]] if "results" in reply
                     else [p["text"].lower() for p in reply["crops"]])
            assert texts == [REGION_READINGS[region].lower()]


def test_platerecognizer_fetches_upload_url_of_a_listed_host_only(tmp_path: pathlib.Path,
                                                                  picture: pathlib.Path) -> None:
    pictures = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(picture.parent)))
    threading.Thread(target=pictures.serve_forever, daemon=True).start()
    try:
        with serve(tmp_path, 'upload_url_hosts = ["127.0.0.1"]\n') as server:
            port = pictures.server_address[1]
            fetched = server.post("/v1/plate-reader/", data={"upload_url": f"http://127.0.0.1:{port}/car.jpg"})
            assert fetched.status_code == 201
            expected = [p for p in platefind_plates(picture) if p["text"]]
            assert [r["plate"] for r in fetched.json()["results"]] == [p["text"].lower() for p in expected]
            # (address, words of the refusal): another host, a picture that is not there.
            for address, words in [(f"http://localhost:{port}/car.jpg", "not taken for that host"),
                                   (f"http://127.0.0.1:{port}/none.jpg", "cannot be fetched: HTTP 404")]:
                with subtest(address):
                    refused = server.post("/v1/plate-reader/", data={"upload_url": address})
                    assert refused.status_code == 400
                    assert words in refused.json()["detail"]
    finally:
        pictures.shutdown()


@pytest.mark.parametrize("engine", ["v2", "v3"])
def test_own_read_gives_platefinds_fields_and_crops(server: Server, picture: pathlib.Path, engine: str) -> None:
    reply = server.post("/api/v1/read", files={"upload": ("car.jpg", picture.read_bytes())},
                        data={"engine": engine, "crops": "true"}).json()
    expected = platefind_plates(picture, engine)
    assert reply["engine"] == engine and reply["result"] == 1 and reply["picture"] == "car.jpg"
    assert reply["crops"] == expected
    assert len(reply["jpegs"]) == len(expected)
    for jpeg, plate in zip(reply["jpegs"], expected):
        crop = cv2.imdecode(numpy.frombuffer(base64.b64decode(jpeg), numpy.uint8), cv2.IMREAD_COLOR)
        assert crop.shape[:2] == (plate["height"], plate["width"])


MALFORMED = b"--edge\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\nno end of the part"

# (route, what is sent, status, words of the error, the field the error is in)
BAD_REQUESTS = [
    # Not a picture, in each route's error shape.
    ("/v1/vision/alpr", {"files": {"upload": ("a.jpg", b"plain text")}}, 400, "not a picture", "error"),
    ("/v1/plate-reader/", {"files": {"upload": ("a.jpg", b"plain text")}}, 400, "not a picture", "detail"),
    ("/v1/plate-reader/", {"files": {"upload": (None, "not base64!")}}, 400, "neither a picture", "detail"),
    ("/api/v1/read", {"files": {"upload": ("a.jpg", b"\xff\xd8\xff cut short")}}, 400, "not a picture", "error"),
    # No upload.
    ("/v1/vision/alpr", {"files": {"image": ("a.jpg", b"x")}}, 400, "form field upload", "error"),
    ("/v1/plate-reader/", {"data": {"camera_id": "gate"}}, 400, "form field upload", "detail"),
    # A multipart form that ends inside a part.
    ("/v1/vision/alpr", {"data": MALFORMED, "headers": {"Content-Type": "multipart/form-data; boundary=edge"}},
     400, "cannot be read", "error"),
    # Fields out of their range, and what is not taken.
    ("/v1/vision/alpr", {"files": {"upload": ("a.jpg", b"x")}, "data": {"min_confidence": "2"}}, 400,
     "min_confidence must be a number from 0 to 1", "error"),
    ("/api/v1/read", {"files": {"upload": ("a.jpg", b"x")}, "data": {"engine": "v9"}}, 400, "unknown engine 'v9'",
     "error"),
    ("/api/v1/read", {"files": {"upload": ("a.jpg", b"x")}, "data": {"region": "gb"}}, 400,
     "unknown region 'gb': any, eu, us or br", "error"),
    ("/v1/plate-reader/", {"data": {"upload_url": "http://169.254.169.254/"}}, 400, "request-forgery", "detail"),
    ("/v1/nothing", {}, 404, "no such route", "error"),
]


@pytest.mark.parametrize("route,sent,status,words,field", BAD_REQUESTS)
def test_bad_requests_are_answered_with_status_and_reason(server: Server, route: str, sent: Dict, status: int,
                                                          words: str, field: str) -> None:
    answer = server.post(route, **sent)
    assert answer.status_code == status
    assert words in answer.json()[field]
    if route in ("/v1/vision/alpr", "/v1/image/alpr"):
        assert answer.json()["success"] is False


# (headers, status): no key, a wrong one, the right one each way.
KEYED = [({}, 401), ({"Authorization": "Token wrong"}, 401), ({"X-API-Key": KEY + "x"}, 401),
         ({"Authorization": "Token " + KEY}, 200), ({"X-API-Key": KEY}, 200)]


def test_keys_guard_every_route_but_healthz(tmp_path: pathlib.Path, picture: pathlib.Path) -> None:
    with serve(tmp_path, f'keys = ["other", "{KEY}"]\n') as server:
        for headers, status in KEYED:
            for method, route in (("POST", "/v1/vision/alpr"), ("GET", "/metrics")):
                with subtest(route, headers):
                    answer = requests.request(method, server.url + route, headers=headers, timeout=60,
                                              files={"upload": ("car.jpg", picture.read_bytes())})
                    assert answer.status_code == status
                    if status == 401:
                        assert "a key is needed" in answer.json()["error"]
        assert requests.get(server.url + "/healthz", timeout=10).status_code == 200


class subtest:
    """Names the case of a loop in a failure's message."""

    def __init__(self, *case) -> None:
        self.case = case

    def __enter__(self) -> None:
        pass

    def __exit__(self, kind, value, trace) -> None:
        if isinstance(value, AssertionError):
            raise AssertionError(f"{self.case}: {value}") from value


def raw_request(server: Server, head: bytes, wait: float) -> bytes:
    """What the server sends back on a connection given only these bytes,
    until it closes it or `wait` seconds pass."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=wait) as connection:
        connection.sendall(head)
        answer = b""
        try:
            while chunk := connection.recv(65536):
                answer += chunk
        except socket.timeout:
            pass
        return answer


@pytest.mark.parametrize("route,field", [("/v1/vision/alpr", "error"), ("/v1/plate-reader/", "detail"),
                                         ("/api/v1/read", "error")])
def test_a_body_declared_too_large_is_refused_before_it_is_read(server: Server, picture: pathlib.Path, route: str,
                                                                field: str) -> None:
    # 10 GB declared and none of it sent: the answer comes from the
    # declaration alone, in the route's shape, and the next client is served.
    head = (f"POST {route} HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            "Content-Length: 10000000000\r\n\r\n").encode()
    answer = raw_request(server, head, 20)
    assert answer.startswith(b"HTTP/1.1 413 ")
    assert b"Connection: close\r\n" in answer
    body = json.loads(answer.partition(b"\r\n\r\n")[2])
    assert body[field] == "the request is larger than 20000000 bytes"
    reply = server.post(route, files={"upload": ("car.jpg", picture.read_bytes())})
    assert reply.status_code in (200, 201)


def test_slow_headers_are_cut_off_and_others_served_meanwhile(tmp_path: pathlib.Path, picture: pathlib.Path) -> None:
    # A client sending its headers one byte a second is waited for (each
    # byte comes within request_seconds; the HTTP library bounds each read,
    # not the whole of the headers), others are served meanwhile, and once
    # it stops it is answered and cut off when a read has waited
    # request_seconds.
    line, dribbled = b"POST /v1/vision/alpr HTTP/1.1\r\n", b"Host: x\r\n"
    with serve(tmp_path, "[limits]\nrequest_seconds = 3\n") as server:
        slowanswer: List[bytes] = []

        def dribble() -> None:
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as connection:
                connection.sendall(line)
                for byte in dribbled[:6]:
                    connection.sendall(bytes([byte]))
                    time.sleep(1)
                answer = b""
                while chunk := connection.recv(65536):
                    answer += chunk
                slowanswer.append(answer)

        slow = threading.Thread(target=dribble)
        started = time.monotonic()
        slow.start()
        while slow.is_alive() and time.monotonic() - started < 4:
            reply = server.post("/v1/vision/alpr", files={"upload": ("car.jpg", picture.read_bytes())})
            assert reply.status_code == 200 and reply.json()["count"] > 0
        slow.join(60)
        assert not slow.is_alive()
        [answer] = slowanswer
        assert answer.startswith(b"HTTP/1.1 400 ") and b"cannot be read" in answer
        assert time.monotonic() - started > 6, "cut off while it was still sending"


def test_beyond_the_queue_requests_are_refused_with_retry_after(tmp_path: pathlib.Path,
                                                               picture: pathlib.Path) -> None:
    # One worker, no queue: while a large picture is read, the next is refused.
    large = write_picture(tmp_path / "large.jpg", draw_car([(3000, 2000, 900, 190)], size=(6000, 4000)))
    with serve(tmp_path, "[limits]\nworkers = 1\nqueue = 0\nupload_bytes = 100000000\n") as server:
        first = threading.Thread(target=lambda: firstanswer.append(
            server.post("/v1/vision/alpr", files={"upload": ("large.jpg", large.read_bytes())})))
        firstanswer: List[requests.Response] = []
        first.start()
        deadline = time.monotonic() + 60
        while "plateviewd_running 1" not in requests.get(server.url + "/metrics", timeout=10).text:
            assert time.monotonic() < deadline and first.is_alive(), "the large picture's reading was not seen"
            time.sleep(0.002)
        # A small one, refused once its body is read.
        refused = server.post("/v1/vision/alpr", files={"upload": ("car.jpg", picture.read_bytes())})
        first.join(120)
        assert refused.status_code == 503
        assert refused.headers["Retry-After"] == "1"
        assert "busy" in refused.json()["error"]
        assert firstanswer[0].status_code == 200
        page = requests.get(server.url + "/metrics", timeout=10).text
        assert "plateviewd_refused_total 1\n" in page
        assert 'plateviewd_requests_total{route="/v1/vision/alpr",status="503"} 1\n' in page


def check_config(path: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([os.path.join(os.environ["PLATEVIEW_BIN"], "plateviewd"), "--check-config", str(path)],
                          capture_output=True, text=True, check=False)


def test_check_config_names_each_fault_with_its_line(tmp_path: pathlib.Path) -> None:
    config = tmp_path / "bad.toml"
    headers = tmp_path / "headers"
    headers.write_text("X-Good: 1\nno colon here\n")
    config.write_text('listen = "127.0.0.1"\n'
                      'colour = "blue"\n'
                      'port = "32168"\n'
                      'state_folder = 7\n'
                      '[limits]\n'
                      'queue = -1\n'
                      'workers = 2\n'
                      '[events]\n'
                      'retention_days = -1\n'
                      'retention_bytes = "2 GB"\n'
                      '[[known]]\n'
                      'name = "Neighbour"\n'
                      '[[known]]\n'
                      'plate = "AB*"\n'
                      'nick = "x"\n'
                      '[[camera]]\n'
                      'name = "gate one"\n'
                      'address = "rtsp://10.0.0.5/stream"\n'
                      'engine = "v9"\n'
                      'polygon = [[0, 0], [10, 0]]\n'
                      '[[camera]]\n'
                      'name = "yard"\n'
                      'every = 0\n'
                      '[[camera]]\n'
                      'name = "yard"\n'
                      'address = "yard.mp4"\n'
                      'polygon = [[0, 0], [10, "x"], [3, 3]]\n'
                      'reconnect = 0.1\n'
                      'region = "gb"\n'
                      '[[camera]]\n'
                      'name = "lane"\n'
                      'address = "lane.mp4"\n'
                      'region = 1\n'
                      '[mqtt]\n'
                      'port = 0\n'
                      f'password_file = "{tmp_path}/none"\n'
                      'prefix = "home/#"\n'
                      'retain = true\n'
                      '[[webhook]]\n'
                      'name = "a b"\n'
                      'url = "ftp://127.0.0.1/"\n'
                      '[[webhook]]\n'
                      'url = "http://127.0.0.1/"\n'
                      f'headers_file = "{headers}"\n'
                      '[[webhook]]\n'
                      'name = "home"\n'
                      'url = "http://127.0.0.1/"\n'
                      '[[webhook]]\n'
                      'name = "home"\n')
    result = check_config(config)
    assert result.returncode == 1
    assert sorted(result.stderr.splitlines()) == sorted([
        f"{config}:2: unknown setting colour",
        f"{config}:3: port must be a whole number",
        f"{config}:4: state_folder must be a string",
        f"{config}:6: limits.queue must be from 0 to 4096",
        f"{config}:9: events.retention_days must be from 0 to 36600",
        f"{config}:10: events.retention_bytes must be a whole number",
        f"{config}:11: known[1].plate is needed: the plate's text, with * and ? as wildcards",
        f"{config}:13: known[2].name is needed: what an event of the plate is named",
        f"{config}:15: unknown setting known[2].nick",
        f"{config}:17: camera[1].name must be letters, digits, '-' and '_'",
        f"{config}:19: camera[1].engine must be v1, v2 or v3",
        f"{config}:20: camera[1].polygon must be an array of at least 3 points [x, y], each two numbers",
        f"{config}:21: camera[2].address must be given",
        f"{config}:23: camera[2].every must be from 1 to 1000",
        f"{config}:25: camera[3].name yard is another camera's already",
        f"{config}:27: camera[3].polygon must be an array of at least 3 points [x, y], each two numbers",
        f"{config}:28: camera[3].reconnect must be from 0.5 to 86400",
        f"{config}:29: camera[3].region must be any, eu, us or br",
        f"{config}:33: camera[4].region must be a string",
        f"{config}:35: mqtt.port must be from 1 to 65535",
        f"{config}:36: cannot read mqtt.password_file {tmp_path}/none",
        f"{config}:37: mqtt.prefix must be topic levels without + or # or an empty level",
        f"{config}:38: unknown setting mqtt.retain",
        f"{config}:40: webhook[1].name must be letters, digits, '-' and '_'",
        f"{config}:41: webhook[1].url must be an http:// or https:// address",
        f"{config}:42: webhook[2].name must be letters, digits, '-' and '_'",
        f"{config}:44: webhook[2].headers_file {headers}: its header 2 is not 'Name: value'",
        f"{config}:49: webhook[4].name home is given to an earlier webhook too",
        f"{config}:48: webhook[4].url must be an http:// or https:// address",
    ])
    config.write_text('port = 8080\nkeys = ["a"]\nstate_folder = "/var/lib/plateview"\n[limits]\nworkers = 2\n'
                      '[events]\nretention_days = 0\nretention_bytes = 2_000_000_000\n'
                      '[[known]]\nplate = "AB*12?"\nname = "Neighbour"\n'
                      '[[camera]]\nname = "gate"\naddress = "rtsp://10.0.0.5/stream"\n'
                      'polygon = [[0, 0], [1920, 0], [960.5, 1080]]\nregion = "us"\n')
    result = check_config(config)
    assert (result.returncode, result.stderr) == (0, "")
    # A fault of the file as a whole has no line.
    missing = tmp_path / "none.toml"
    result = check_config(missing)
    assert (result.returncode, result.stderr) == (1, f"{missing}: File could not be opened for reading\n")
