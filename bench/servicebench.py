#!/usr/bin/python3
"""plateviewd's throughput against platefind's, on the photos of a folder.

    bench/servicebench.py [--build build] [--seconds 60] [--clients 8] FOLDER

Three runs of SECONDS each, on the loopback:
1. platefind -e v3 -j CLIENTS --no-crops over the folder's photos, repeated
   until it has run about SECONDS: pictures a second.
2. plateviewd with CLIENTS workers, and CLIENTS client processes, each
   posting the photos one after another to /v1/vision/alpr for SECONDS (one
   kept connection each): answers a second and their latency. Then twice as
   many clients, which hide each client's own time between its answer and
   its next request from the workers.
3. Four times more clients than workers and queue together: how many are
   refused, whether every refusal is a 503 with Retry-After, and the
   service's resident memory sampled each second.
Markdown tables on standard output; the clients are processes, so that the
measuring does not wait on one interpreter's lock."""

from __future__ import annotations

import argparse
import http.client
import multiprocessing
import os
import pathlib
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Dict, List, Tuple

PICTURE_SUFFIXES = {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp"}
START_SECONDS = 30      # the longest wait for the service to answer /healthz
ANSWER_SECONDS = 120    # the longest wait for one answer
SAMPLE_SECONDS = 1.0    # between two samples of the service's memory
OVERLOAD_QUEUE = 8      # the overloaded service's queue
BOUNDARY = "servicebench"


def photos_of(folder: pathlib.Path) -> List[pathlib.Path]:
    found = sorted(p for p in folder.rglob("*") if p.suffix.lower() in PICTURE_SUFFIXES)
    if not found:
        sys.exit(f"servicebench: no photos in {folder}")
    return found


def multipart(photo: pathlib.Path) -> bytes:
    """The form that Blue Iris and Agent DVR send: the file as "upload"."""
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"{photo.name}\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n").encode() + photo.read_bytes() + f"\r\n--{BOUNDARY}--\r\n".encode()


def platefind_rate(build: pathlib.Path, photos: List[pathlib.Path], jobs: int, seconds: float) -> Tuple[float, float]:
    """Pictures a second of platefind over the photos, repeated to last about
    `seconds`, and the peak resident memory in MB of its largest process
    (its workers are processes of their own)."""
    def run(rounds: int) -> float:
        started = time.monotonic()
        subprocess.run([str(build / "bin" / "platefind"), "-e", "v3", "-j", str(jobs), "--json", "--no-crops"]
                       + [str(p) for p in photos] * rounds, check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - started

    once = run(1)
    rounds = max(1, round(seconds / once))
    rate = len(photos) * rounds / run(rounds)
    return rate, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024


class Service:
    """plateviewd of the build on a free loopback port."""

    def __init__(self, build: pathlib.Path, folder: pathlib.Path, workers: int, queue: int) -> None:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        config = folder / "plateviewd.toml"
        config.write_text(f"[limits]\nworkers = {workers}\nqueue = {queue}\nupload_bytes = 100_000_000\n")
        self.process = subprocess.Popen([str(build / "bin" / "plateviewd"), "--config", str(config),
                                         "--port", str(self.port)], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_SECONDS
        while not self.healthy():
            if self.process.poll() is not None or time.monotonic() > deadline:
                sys.exit("servicebench: plateviewd did not start")
            time.sleep(0.05)

    def healthy(self) -> bool:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
            connection.request("GET", "/healthz")
            return connection.getresponse().status == 200
        except OSError:
            return False

    def rss_mb(self) -> float:
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def stop(self) -> int:
        self.process.terminate()
        return self.process.wait(timeout=30)


def client(port: int, photos: List[str], offset: int, until: float, results: multiprocessing.Queue) -> None:
    """Posts the photos from `offset` on, round and round, until the monotonic
    clock reaches `until`; puts (status counts, latencies of the 200s in ms,
    refusals without Retry-After: 1, connection failures)."""
    bodies = [multipart(pathlib.Path(p)) for p in photos]
    headers = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}
    statuses: Dict[int, int] = {}
    latencies: List[float] = []
    unclean = failures = 0
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_SECONDS)
    n = offset
    while time.monotonic() < until:
        started = time.monotonic()
        try:
            connection.request("POST", "/v1/vision/alpr", body=bodies[n % len(bodies)], headers=headers)
            answer = connection.getresponse()
            answer.read()
        except (OSError, http.client.HTTPException):
            failures += 1
            connection.close()
            continue
        finally:
            n += 1
        statuses[answer.status] = statuses.get(answer.status, 0) + 1
        if answer.status == 200:
            latencies.append((time.monotonic() - started) * 1000)
        elif answer.status == 503 and answer.getheader("Retry-After") != "1":
            unclean += 1
        if answer.will_close:
            connection.close()
    results.put((statuses, latencies, unclean, failures))


def load(service: Service, photos: List[pathlib.Path], clients: int, seconds: float) -> Tuple[Dict, List, int, int,
                                                                                            List[float], float]:
    """`clients` processes posting for `seconds`; their answers merged, and the
    service's memory sampled meanwhile."""
    results: multiprocessing.Queue = multiprocessing.Queue()
    started = time.monotonic()
    until = started + seconds
    names = [str(p) for p in photos]
    processes = [multiprocessing.Process(target=client, args=(service.port, names, i * len(names) // clients, until,
                                                              results)) for i in range(clients)]
    for process in processes:
        process.start()
    memory: List[float] = []
    while time.monotonic() < until:
        memory.append(service.rss_mb())
        time.sleep(SAMPLE_SECONDS)
    statuses: Dict[int, int] = {}
    latencies: List[float] = []
    unclean = failures = 0
    for _ in processes:
        counts, times, refused, failed = results.get(timeout=ANSWER_SECONDS + seconds)
        for status, count in counts.items():
            statuses[status] = statuses.get(status, 0) + count
        latencies += times
        unclean += refused
        failures += failed
    elapsed = time.monotonic() - started
    for process in processes:
        process.join()
    return statuses, latencies, unclean, failures, memory, elapsed


def memory_trend(samples: List[float]) -> str:
    """The resident memory's mean over the first and the last tenth of the
    run, and its most."""
    tenth = max(1, len(samples) // 10)
    return (f"{statistics.mean(samples[:tenth]):.0f} / {max(samples):.0f} / "
            f"{statistics.mean(samples[-tenth:]):.0f}")


def percentile(values: List[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent / "build")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--clients", type=int, default=8)
    arguments = parser.parse_args()
    photos = photos_of(arguments.folder)
    jobs = arguments.clients

    baseline, peak = platefind_rate(arguments.build, photos, jobs, arguments.seconds)
    with tempfile.TemporaryDirectory() as work:
        rows = []
        for clients in (jobs, 2 * jobs):
            service = Service(arguments.build, pathlib.Path(work), jobs, 16)
            rows.append((clients,) + load(service, photos, clients, arguments.seconds))
            service.stop()
        print(f"{len(photos)} photos of {arguments.folder}, {os.cpu_count()} processors, {arguments.seconds:.0f} s each\n")
        print("| run | pictures/s | share of platefind | p50 ms | p95 ms | p99 ms | answers | failed connections | "
              "RSS MB: first 10 % / most / last 10 % |")
        print("|---|---|---|---|---|---|---|---|---|")
        print(f"| platefind -e v3 -j {jobs} | {baseline:.1f} | 100 % | | | | | | largest process {peak:.0f} |")
        for clients, statuses, latencies, _, failures, memory, elapsed in rows:
            served = statuses.get(200, 0) / elapsed
            print(f"| plateviewd, {jobs} workers, {clients} clients | {served:.1f} | {100 * served / baseline:.0f} % | "
                  f"{percentile(latencies, 0.5):.1f} | {percentile(latencies, 0.95):.1f} | "
                  f"{percentile(latencies, 0.99):.1f} | {statuses} | {failures} | {memory_trend(memory)} |")

        clients = 4 * (jobs + OVERLOAD_QUEUE)
        service = Service(arguments.build, pathlib.Path(work), jobs, OVERLOAD_QUEUE)
        statuses, latencies, unclean, failures, memory, elapsed = load(service, photos, clients, arguments.seconds)
        alive = service.process.poll() is None and service.healthy()
        status = service.stop()
        print(f"\nOverload: {clients} clients against {jobs} workers and a queue of {OVERLOAD_QUEUE}\n")
        print("| read (200) | refused (503) | 503 without Retry-After | other statuses | failed connections | "
              "p99 ms of the 200s | RSS MB: first 10 % / most / last 10 % | answers /healthz after, exit status |")
        print("|---|---|---|---|---|---|---|---|")
        others = {s: c for s, c in statuses.items() if s not in (200, 503)}
        print(f"| {statuses.get(200, 0)} | {statuses.get(503, 0)} | {unclean} | {others or 'none'} | {failures} | "
              f"{percentile(latencies, 0.99):.1f} | {memory_trend(memory)} | {'yes' if alive else 'no'}, {status} |")


if __name__ == "__main__":
    main()
