"""plateviewd under faults of its clients, on the loopback: a client gone
in the middle of its upload, forms that cannot be read, requests beyond the
HTTP library's bounds, and more clients than workers and queue together.
Each case is bounded in count and in time; after each the service answers
the next client."""

from __future__ import annotations

import json
import pathlib
import signal
import socket
import struct
import threading
import time
from typing import Dict, List, Tuple

import pytest
import requests

from conftest import draw_car, write_picture
# The fixtures server and picture as the service's tests have them.
from test_service import Server, picture, raw_request, serve, server  # noqa: F401

ROUTES = [("/v1/vision/alpr", "error"), ("/v1/plate-reader/", "detail"), ("/api/v1/read", "error")]
WAIT_SECONDS = 60    # the longest wait for any one answer
OVERLOAD_ROUNDS = 4  # requests each overloading client sends, one after another
BURST = 40           # connections opened at once, beyond the HTTP library's backlog of 5
HOLD_SECONDS = 10    # the longest wait for them to be held while the service is stopped


def status_and_body(answer: bytes) -> Tuple[int, bytes]:
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


def form_request(route: str, content_type: str, body: bytes) -> bytes:
    return (f"POST {route} HTTP/1.1\r\nHost: plateviewd\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body


def assert_reads_the_car(server: Server, picture: pathlib.Path) -> None:
    answer = server.post("/v1/vision/alpr", files={"upload": ("car.jpg", picture.read_bytes())})
    assert answer.status_code == 200
    assert answer.json()["count"] > 0


def leave_mid_upload(server: Server, picture: pathlib.Path, reset: bool) -> None:
    """Sends the headers of the picture's form and half of its body, then
    closes the connection: with a FIN, or with a reset (SO_LINGER 0)."""
    boundary = "gone"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"car.jpg\"\r\n\r\n".encode()
            + picture.read_bytes() + f"\r\n--{boundary}--\r\n".encode())
    request = form_request("/v1/vision/alpr", f"multipart/form-data; boundary={boundary}", body)
    connection = socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS)
    if reset:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.sendall(request[:len(request) - len(body) // 2])
    connection.close()


@pytest.mark.parametrize("reset", [False, True], ids=["closed", "reset"])
def test_clients_gone_mid_upload_leave_the_service_serving(tmp_path: pathlib.Path, picture: pathlib.Path,
                                                           reset: bool) -> None:
    # Three times as many gone clients as the service has threads: were
    # each to hold its thread until request_seconds (far beyond the test's
    # wait), the car would not be read.
    with serve(tmp_path, "[limits]\nworkers = 1\nqueue = 1\nrequest_seconds = 600\n") as server:
        for _ in range(3 * (1 + 1 + 4)):
            leave_mid_upload(server, picture, reset)
        assert_reads_the_car(server, picture)


# (what is wrong, content type, body): multipart forms that cannot be read.
MALFORMED = [
    ("no boundary", "multipart/form-data",
     b"--edge\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\nxyz\r\n--edge--\r\n"),
    ("another boundary", "multipart/form-data; boundary=other",
     b"--edge\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\nxyz\r\n--edge--\r\n"),
    ("no body", "multipart/form-data; boundary=edge", b""),
    ("no parts", "multipart/form-data; boundary=edge", b"\x00\x01 not a form"),
    ("a part's header beyond 8 KB", "multipart/form-data; boundary=edge",
     b"--edge\r\nContent-Disposition: form-data; name=\"" + b"u" * 20000 + b"\"\r\n\r\nxyz\r\n--edge--\r\n"),
]


@pytest.mark.parametrize("route,field", ROUTES)
def test_malformed_multipart_is_answered_400_in_the_routes_shape(server: Server, picture: pathlib.Path, route: str,
                                                                 field: str) -> None:
    for what, content_type, body in MALFORMED:
        status, answer = status_and_body(raw_request(server, form_request(route, content_type, body), WAIT_SECONDS))
        assert (what, status) == (what, 400)
        assert "cannot be read" in json.loads(answer)[field], what
    assert_reads_the_car(server, picture)


# The bounds of Debian's cpp-httplib 0.11, fixed when it was built (not
# settable at run time): (what, request, status).
LIBRARY_BOUNDS = [
    ("a header line beyond 8 KB", b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 9000 + b"\r\n\r\n", 400),
    ("a path beyond 8 KB", b"GET /healthz?" + b"a" * 9000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
    ("a URL-encoded form beyond 8 KB",
     form_request("/v1/plate-reader/", "application/x-www-form-urlencoded", b"upload=" + b"a" * 9000), 413),
]


@pytest.mark.parametrize("what,request_bytes,status", LIBRARY_BOUNDS, ids=[row[0] for row in LIBRARY_BOUNDS])
def test_requests_beyond_the_http_librarys_bounds_are_refused(server: Server, picture: pathlib.Path, what: str,
                                                              request_bytes: bytes, status: int) -> None:
    closing = request_bytes.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n", 1)
    given, answer = status_and_body(raw_request(server, closing, WAIT_SECONDS))
    assert given == status
    assert json.loads(answer)["detail" if b"plate-reader" in request_bytes else "error"]
    assert_reads_the_car(server, picture)


def test_a_burst_of_connections_is_held_for_the_service_and_served(server: Server) -> None:
    # The service stopped while the connections arrive, so that it accepts
    # none of them: the kernel must hold them all for it (the HTTP library's
    # own backlog of 5 held 6 and left the rest retrying, which under load
    # ended in reset connections), and each is answered once it goes on.
    connected: List[socket.socket] = []
    lock = threading.Lock()

    def connect() -> None:
        connection = socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS)
        with lock:
            connected.append(connection)

    threads = [threading.Thread(target=connect) for _ in range(BURST)]
    server.process.send_signal(signal.SIGSTOP)
    try:
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + HOLD_SECONDS
        while len(connected) < BURST and time.monotonic() < deadline:
            time.sleep(0.01)
        held = len(connected)
    finally:
        server.process.send_signal(signal.SIGCONT)
    for thread in threads:
        thread.join(WAIT_SECONDS)
    assert held == BURST
    answers = []
    for connection in connected:
        with connection:
            connection.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            answers.append(connection.recv(65536).split(b"\r\n")[0])
    assert answers == [b"HTTP/1.1 200 OK"] * BURST


def thread_cpu_ticks(pid: int) -> Dict[str, int]:
    """The processor time of each of the process's threads, in clock ticks, by thread id."""
    ticks = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
        ticks[task.name] = int(fields[11]) + int(fields[12])  # utime and stime
    return ticks


def test_pictures_are_read_on_as_many_threads_as_workers(tmp_path: pathlib.Path) -> None:
    # Each thread that runs an engine keeps a network of its own, and the
    # memory allocator an arena: the pictures must be read on the workers'
    # threads, not on each of the many threads that answer connections.
    workers, clients = 2, 8
    picture = write_picture(tmp_path / "large.jpg", draw_car([(600, 500, 300, 64), (1300, 700, 340, 72)],
                                                             size=(1920, 1080)))
    with serve(tmp_path, f"[limits]\nworkers = {workers}\nqueue = {clients}\n") as server:
        before = thread_cpu_ticks(server.process.pid)
        answers = overload(server, picture, clients)
        assert [a.status_code for a in answers] == [200] * clients * OVERLOAD_ROUNDS
        after = thread_cpu_ticks(server.process.pid)
    # What each thread spent on the requests, the start left out.
    spent = [ticks - before.get(thread, 0) for thread, ticks in after.items()]
    busy = [t for t in spent if t > 0.1 * sum(spent)]
    assert len(busy) <= workers, sorted(spent)


def overload(server: Server, picture: pathlib.Path, clients: int) -> List:
    """Each client posts the picture OVERLOAD_ROUNDS times, one after
    another, all clients at once; their answers, or the exceptions raised."""
    answers: List = []
    lock = threading.Lock()

    def client() -> None:
        with requests.Session() as session:
            for _ in range(OVERLOAD_ROUNDS):
                try:
                    answer = session.post(server.url + "/v1/vision/alpr", timeout=WAIT_SECONDS,
                                          files={"upload": ("car.jpg", picture.read_bytes())})
                except requests.RequestException as problem:
                    answer = problem
                with lock:
                    answers.append(answer)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(WAIT_SECONDS * OVERLOAD_ROUNDS)
    assert not any(thread.is_alive() for thread in threads)
    return answers


def test_four_times_the_room_gives_clean_refusals_and_the_service_stays(tmp_path: pathlib.Path,
                                                                        picture: pathlib.Path) -> None:
    workers, queue = 2, 2
    with serve(tmp_path, f"[limits]\nworkers = {workers}\nqueue = {queue}\n") as server:
        answers = overload(server, picture, 4 * (workers + queue))
        assert [a for a in answers if not isinstance(a, requests.Response)] == []
        statuses: Dict[int, int] = {}
        for answer in answers:
            statuses[answer.status_code] = statuses.get(answer.status_code, 0) + 1
            if answer.status_code == 503:
                assert answer.headers["Retry-After"] == "1"
                assert answer.json() == {"success": False,
                                         "error": "the service is busy: every worker and the queue are taken"}
            else:
                assert answer.status_code == 200 and answer.json()["count"] > 0
        assert statuses.get(503, 0) > 0 and statuses.get(200, 0) > 0, statuses
        assert server.process.poll() is None
        assert requests.get(server.url + "/healthz", timeout=WAIT_SECONDS).status_code == 200
        page = requests.get(server.url + "/metrics", timeout=WAIT_SECONDS).text
        assert f"plateviewd_refused_total {statuses[503]}\n" in page
        # No refused body was read as the requests that follow it.
        assert 'route="other"' not in page
