"""python3 -m plateview.distributed against platefind on the same pictures: a
real dask-scheduler with real dask-worker processes on 127.0.0.1 (one of them
killed in the middle of a run), and the local cluster of the runner's own.

Needs PYTHONPATH with the built plateview and PLATEVIEW_BIN, the folder with
the built platefind.  Variant 1 seeds its random numbers from the clock, so
the comparisons byte for byte run variants 2 and 3; the default engine set
is checked for its order and results.
"""

import contextlib
import filecmp
import json
import os
import pathlib
import pty
import re
import signal
import socket
import subprocess
import sys
import time

import cv2
import distributed
import numpy
import psutil
import pytest

import plateview
from conftest import TWO_PASSAGES, draw_frames, write_video
from plateview import distributed as runnermodule

platefind = pathlib.Path(os.environ["PLATEVIEW_BIN"]) / "platefind"
program = "plateview.distributed"
# Generous, for a machine busy with other work; nothing is measured.
runlimit = 300
startlimit = 120
deterministic = ["-e", "v2", "-e", "v3"]


def drawcar(index: int, width: int, height: int) -> numpy.ndarray:
    """A car on a textured background: a coloured body, dark wheels and
    windows, and a white plate with dark characters; each index its own."""
    rng = numpy.random.default_rng(index)
    picture = rng.integers(60, 140, (height, width, 3), dtype=numpy.uint8)
    picture = cv2.GaussianBlur(picture, (5, 5), 0)
    body = tuple(int(c) for c in rng.integers(30, 220, 3))
    left = int(width * rng.uniform(0.05, 0.2))
    right = int(width * rng.uniform(0.8, 0.95))
    top = int(height * rng.uniform(0.3, 0.4))
    bottom = int(height * rng.uniform(0.75, 0.85))
    cv2.rectangle(picture, (left, top), (right, bottom), body, -1)
    cv2.rectangle(picture, (left + (right - left) // 5, top - height // 8),
                  (right - (right - left) // 5, top), (40, 40, 40), -1)
    for x in (left + (right - left) // 6, right - (right - left) // 6):
        cv2.circle(picture, (x, bottom), height // 12, (20, 20, 20), -1)
    platewidth = int(width * rng.uniform(0.18, 0.26))
    plateheight = platewidth * 2 // 9
    x = (left + right) // 2 - platewidth // 2 + int(rng.integers(-width // 20, width // 20))
    y = bottom - plateheight - height // 10
    cv2.rectangle(picture, (x, y), (x + platewidth, y + plateheight), (245, 245, 245), -1)
    cv2.rectangle(picture, (x, y), (x + platewidth, y + plateheight), (30, 30, 30), 2)
    text = "".join(chr(c) for c in rng.choice([*range(65, 91), *range(48, 58)], 6))
    scale = plateheight / 30
    cv2.putText(picture, text, (x + platewidth // 12, y + plateheight * 4 // 5), cv2.FONT_HERSHEY_SIMPLEX,
                scale, (20, 20, 20), max(1, int(scale * 2.5)))
    return picture


def makepictures(folder: pathlib.Path, count: int, width: int = 640, height: int = 480) -> pathlib.Path:
    """count car pictures in folder (a subfolder holds some, for -r), one
    file that is no picture and one car's JPEG cut short (read with a
    warning)."""
    (folder / "more").mkdir(parents=True)
    for index in range(count):
        place = folder / "more" if index % 5 == 4 else folder
        assert cv2.imwrite(str(place / f"car{index:03}.jpg"), drawcar(index, width, height))
    (folder / "broken.jpg").write_bytes(b"this is no JPEG, only a name that says so\n")
    ok, encoded = cv2.imencode(".jpg", drawcar(count, width, height))
    assert ok
    (folder / "cut.jpg").write_bytes(encoded.tobytes()[:encoded.size * 3 // 5])
    return folder


def freeport() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A dask-scheduler and dask-worker processes on 127.0.0.1, each worker
    one process (no nanny, which would start another when one is killed)
    with one thread, keeping its files in space."""

    def __init__(self, workers: int, space: pathlib.Path, environment):
        self.address = f"tcp://127.0.0.1:{freeport()}"
        host, port = self.address[len("tcp://"):].split(":")
        self.scheduler = self.start(["dask-scheduler", "--host", host, "--port", port, "--no-dashboard"],
                                    environment)
        self.workers = [self.start(["dask-worker", self.address, "--nthreads", "1", "--no-nanny",
                                    "--no-dashboard", "--host", host, "--local-directory", str(space)],
                                   environment)
                        for _ in range(workers)]
        # Processes that were started go again when the cluster does not come up.
        try:
            with distributed.Client(self.address, timeout=startlimit) as client:
                if workers:
                    client.wait_for_workers(workers, timeout=startlimit)
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def start(command, environment):
        return subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self) -> None:
        for process in [*self.workers, self.scheduler]:
            process.terminate()
        for process in [*self.workers, self.scheduler]:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@contextlib.contextmanager
def cluster(space: pathlib.Path, workers: int = 2, environment=None):
    running = None
    try:
        running = Cluster(workers, space, environment)
        yield running
    finally:
        if running is not None:
            running.stop()


@pytest.fixture(scope="module")
def sharedcluster(tmp_path_factory):
    with cluster(tmp_path_factory.mktemp("workers")) as running:
        yield running


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    return makepictures(tmp_path_factory.mktemp("pictures"), 12)


def runner(*arguments):
    return [sys.executable, "-m", program, *arguments]


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=runlimit)


def jsonruns(stdout: str):
    """The JSON lines as objects, without their times."""
    runs = [json.loads(line) for line in stdout.splitlines()]
    for r in runs:
        r.pop("ms", None)  # the lines of paths that could not be read have none
        r.pop("work", None)  # a video's summary
    return runs


def withouttimes(stdout: str) -> str:
    """platefind's text lines with its milliseconds and seconds masked."""
    return re.sub(r"in [0-9.]+ s,", "in T s,", re.sub(r"[0-9]+ ms", "N ms", stdout))


def messages(stderr: str, prefix: str):
    return [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]


def cropfiles(folder: pathlib.Path):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*") if path.is_file())


def compare(ours, theirs, oursfolder: pathlib.Path, theirsfolder: pathlib.Path, json_output: bool):
    """Everything the two printed, their exit status and every file they
    wrote (read from both -o folders) is the same, apart from the times."""
    assert ours.returncode == theirs.returncode == 1
    assert messages(ours.stderr, f"{program}: ") == messages(theirs.stderr, "platefind: ")
    assert ours.stderr.count("\n") == theirs.stderr.count("\n")
    if json_output:
        assert jsonruns(ours.stdout) == jsonruns(theirs.stdout)
    else:
        assert withouttimes(ours.stdout) == withouttimes(theirs.stdout)
    files = cropfiles(theirsfolder / "out")
    assert any(name.endswith(".jpg") for name in files), "platefind found no plate at all"
    assert cropfiles(oursfolder / "out") == files
    _, mismatch, errors = filecmp.cmpfiles(oursfolder / "out", theirsfolder / "out", files, shallow=False)
    assert (mismatch, errors) == ([], [])


def sides(tmp_path):
    """The runner's folder and platefind's: each runs with -o out in its own,
    so that the paths they print are the same."""
    folders = tmp_path / "ours", tmp_path / "platefind"
    for folder in folders:
        folder.mkdir(exist_ok=True)
    return folders


def bothruns(tmp_path, ours_arguments, shared_arguments):
    """The runner and platefind on the same operands."""
    oursfolder, theirsfolder = sides(tmp_path)
    ours = run(runner(*ours_arguments, *shared_arguments), oursfolder)
    theirs = run([str(platefind), *shared_arguments], theirsfolder)
    return ours, theirs, oursfolder, theirsfolder


@pytest.mark.parametrize("json_output", [True, False], ids=["json", "text"])
@pytest.mark.parametrize("batch", [[], ["--batch", "1"], ["--batch", "5"]], ids=["default", "batch1", "batch5"])
def test_cluster_run_is_platefinds(sharedcluster, pictures, tmp_path, json_output, batch):
    shared = [*deterministic, "-r", "--overview", "-o", "out", *(["--json"] if json_output else []),
              str(pictures), str(tmp_path / "missing.jpg")]
    ours, theirs, oursfolder, theirsfolder = bothruns(tmp_path, ["--scheduler", sharedcluster.address, *batch],
                                                      shared)
    compare(ours, theirs, oursfolder, theirsfolder, json_output)
    assert any("broken.jpg" in m for m in messages(ours.stderr, f"{program}: "))
    assert f"{pictures / 'cut.jpg'}: warning: the picture is damaged: Premature end of JPEG file" in \
        messages(ours.stderr, f"{program}: ")
    if json_output:
        assert any("text" in crop for crop in crops(ours.stdout))
        assert [r["warning"] for r in jsonruns(ours.stdout) if r.get("picture", "").endswith("cut.jpg")] == \
            ["the picture is damaged: Premature end of JPEG file"] * 2


def byvideo(runs):
    """The JSON lines of each video, in their order (the pictures' under None):
    platefind runs its videos at once, their lines mixed."""
    grouped = {}
    for r in runs:
        grouped.setdefault(r.get("video"), []).append(r)
    return grouped


def test_videos_are_platefinds(sharedcluster, pictures, clip, tmp_path):
    # A video cut short gives the events before the damage, then says so.
    whole = write_video(tmp_path / "whole.avi", draw_frames(), "MJPG").read_bytes()
    cut = tmp_path / "cut.avi"
    cut.write_bytes(whole[:len(whole) * 6 // 10])
    shared = ["-e", "v3", "--json", "-o", "out", str(clip), str(pictures / "car000.jpg"), str(cut),
              str(pictures / "broken.jpg")]
    ours, theirs, oursfolder, theirsfolder = bothruns(tmp_path, ["--scheduler", sharedcluster.address], shared)
    assert ours.returncode == theirs.returncode == 1  # broken.jpg
    assert sorted(messages(ours.stderr, f"{program}: ")) == sorted(messages(theirs.stderr, "platefind: "))
    assert any(m.startswith(f"{cut}: damaged data near frame ") for m in messages(ours.stderr, f"{program}: "))
    runs = jsonruns(ours.stdout)
    assert byvideo(runs) == byvideo(jsonruns(theirs.stdout))
    # After the pictures' report, each video's lines together, in the videos' order.
    assert [r.get("video") for r in runs] == [None] * len(byvideo(runs)[None]) + [str(clip)] * 3 + [str(cut)] * 2
    assert [r["text"] for r in runs if r.get("event") == "plate"] == [p.text for p in TWO_PASSAGES] + \
        [TWO_PASSAGES[0].text]
    files = cropfiles(theirsfolder / "out")
    assert cropfiles(oursfolder / "out") == files
    _, mismatch, errors = filecmp.cmpfiles(oursfolder / "out", theirsfolder / "out", files, shallow=False)
    assert (mismatch, errors) == ([], [])


def crops(stdout: str):
    return [crop for r in jsonruns(stdout) for crop in r.get("crops", [])]


@pytest.mark.parametrize("json_output", [True, False], ids=["json", "text"])
def test_no_read_is_platefinds(sharedcluster, pictures, tmp_path, json_output):
    shared = [*deterministic, "--no-read", "-r", "-o", "out", *(["--json"] if json_output else []),
              str(pictures), str(tmp_path / "missing.jpg")]
    ours, theirs, oursfolder, theirsfolder = bothruns(tmp_path, ["--scheduler", sharedcluster.address], shared)
    compare(ours, theirs, oursfolder, theirsfolder, json_output)
    if json_output:
        assert crops(ours.stdout) and not any({"text", "confidence", "alternatives"} & c.keys()
                                              for c in crops(ours.stdout))


def waitfor(condition, what: str) -> None:
    """Polls until condition() holds."""
    deadline = time.monotonic() + runlimit
    while not condition():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.02)


def killedrun(tmp_path, allowedfailures: int):
    """The runner's and platefind's runs of many pictures in small batches,
    one of the two workers (of a scheduler that allows its tasks that many
    dying workers) killed once the first results are out."""
    folder = makepictures(tmp_path / "pictures", 150)
    shared = [*deterministic, "-r", "--json", "-o", "out", str(folder)]
    oursfolder, theirsfolder = sides(tmp_path)
    theirs = run([str(platefind), *shared], theirsfolder)
    stdout, stderr = tmp_path / "stdout", tmp_path / "stderr"
    environment = {**os.environ, "DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": str(allowedfailures)}
    with cluster(tmp_path, environment=environment) as running, stdout.open("w") as out, stderr.open("w") as err:
        process = subprocess.Popen(runner("--scheduler", running.address, "--batch", "2", *shared),
                                   cwd=oursfolder, stdout=out, stderr=err)
        try:
            waitfor(lambda: stdout.stat().st_size > 0 or process.poll() is not None, "the first results")
            printed = len(stdout.read_text().splitlines())
            running.workers[0].send_signal(signal.SIGKILL)
            process.wait(timeout=runlimit)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    assert printed < len(theirs.stdout.splitlines()), "the run was over before the worker was killed"
    assert running.workers[0].returncode == -signal.SIGKILL
    ours = subprocess.CompletedProcess(process.args, process.returncode, stdout.read_text(), stderr.read_text())
    return ours, theirs, oursfolder, theirsfolder


def test_killed_worker_loses_nothing(tmp_path):
    """The scheduler gives the killed worker's batches to the other one."""
    ours, theirs, oursfolder, theirsfolder = killedrun(tmp_path, 3)
    compare(ours, theirs, oursfolder, theirsfolder, json_output=True)


def test_batch_lost_with_its_worker_is_reported(tmp_path):
    """A scheduler that allows no dying worker fails the killed worker's
    batches: their pictures are reported, each once, and the others are
    platefind's."""
    ours, theirs, _, _ = killedrun(tmp_path, 0)
    assert ours.returncode == theirs.returncode == 1
    reason = "lost: the workers running it died more often than the scheduler allows (0)"
    oursruns, theirsruns = jsonruns(ours.stdout), jsonruns(theirs.stdout)
    assert len(oursruns) == len(theirsruns)
    lost = [o for o, t in zip(oursruns, theirsruns) if o != t]
    assert lost, "no batch was lost with the worker"
    assert all(o == {"picture": t["picture"], "folder": t["folder"], "engine": t["engine"], "result": -1,
                     "crops": [], "error": reason}
               for o, t in zip(oursruns, theirsruns) if o != t)
    lostpictures = {r["picture"] for r in lost}
    theirsmessages = messages(theirs.stderr, "platefind: ")
    expected = []
    for picture in dict.fromkeys(r["picture"] for r in theirsruns):
        expected += [f"{picture}: {reason}"] if picture in lostpictures else \
            [m for m in theirsmessages if m.startswith(f"{picture}: ")]
    assert messages(ours.stderr, f"{program}: ") == expected


def test_workers_without_plateview_fail_the_pictures(pictures, tmp_path):
    """A worker that cannot import plateview fails each batch it is given:
    each picture is reported, none is lost."""
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    shared = [*deterministic, "--json", "-o", "out", str(pictures)]
    with cluster(tmp_path, workers=1, environment=environment) as running:
        ours, theirs, _, _ = bothruns(tmp_path, ["--scheduler", running.address, "--batch", "3"], shared)
    assert ours.returncode == theirs.returncode == 1
    reason = "the run on the cluster failed: ModuleNotFoundError: No module named 'plateview'"
    expected = [{"picture": r["picture"], "folder": r["folder"], "engine": r["engine"], "result": -1, "crops": [],
                 "error": reason} for r in jsonruns(theirs.stdout)]
    assert jsonruns(ours.stdout) == expected
    assert ours.stderr.splitlines() == [f"{program}: {picture}: {reason}"
                                        for picture in dict.fromkeys(r["picture"] for r in expected)]


def test_local_cluster_runs_default_engines(tmp_path):
    folder = makepictures(tmp_path / "pictures", 4)
    shared = ["-r", "--json", "-o", "out", str(folder), str(tmp_path / "missing.jpg")]
    ours, theirs, oursfolder, theirsfolder = bothruns(tmp_path, [], shared)
    assert ours.returncode == theirs.returncode == 1
    # Quiet: only the failures, as platefind names them.
    assert ours.stderr.splitlines() == [f"{program}: {m}" for m in messages(theirs.stderr, "platefind: ")]
    oursruns, theirsruns = jsonruns(ours.stdout), jsonruns(theirs.stdout)
    # The missing path's line first, then the pictures' runs.
    assert oursruns[0] == theirsruns[0] == {"path": shared[-1], "error": "No such file or directory"}
    oursruns, theirsruns = oursruns[1:], theirsruns[1:]
    assert [(r["picture"], r["engine"], r["result"]) for r in oursruns] == \
        [(r["picture"], r["engine"], r["result"]) for r in theirsruns]
    assert [r["engine"] for r in oursruns[:3]] == ["v1", "v2", "v3"]
    assert [r for r in oursruns if r["engine"] != "v1"] == [r for r in theirsruns if r["engine"] != "v1"]


def withterminal(command, cwd: pathlib.Path):
    """Runs command with standard error on a terminal: its exit status,
    standard output and what the terminal got."""
    terminal, attached = pty.openpty()
    with (cwd / "stdout").open("w+") as stdout:
        process = subprocess.Popen(command, cwd=cwd, stdout=stdout, stderr=attached)
        os.close(attached)
        shown = b""
        with contextlib.suppress(OSError):  # EIO: the program has ended
            while chunk := os.read(terminal, 4096):
                shown += chunk
        os.close(terminal)
        process.wait(timeout=runlimit)
        stdout.seek(0)
        return process.returncode, stdout.read(), shown.decode().replace("\r\n", "\n")


@pytest.mark.parametrize("who", ["ours", "platefind"])
def test_progress_line_on_a_terminal(sharedcluster, pictures, tmp_path, who):
    """Both show done/total as the pictures come, take the line away before
    each message and at the end, and leave standard output as it is."""
    arguments = [*deterministic, "-r", "--json", "-o", "out", str(pictures)]
    command = runner("--scheduler", sharedcluster.address, *arguments) if who == "ours" else \
        [str(platefind), *arguments]
    status, stdout, shown = withterminal(command, tmp_path)
    total = len(stdout.splitlines()) // 2
    assert status == 1 and total == 14
    updates = re.findall(r"\r\033\[K([0-9]+)/([0-9]+)", shown)
    assert updates[0] == ("0", "14") and updates[-1] == ("14", "14")
    assert all(count == "14" for _, count in updates)
    assert shown.endswith("\r\033[K")
    left = re.sub(r"\r\033\[K([0-9]+/[0-9]+[^\r\n]*)?", "", shown)
    prefix = f"{program}: " if who == "ours" else "platefind: "
    assert left == (f"{prefix}{pictures / 'broken.jpg'}: not a picture that can be read\n"
                    f"{prefix}{pictures / 'cut.jpg'}: warning: the picture is damaged: Premature end of JPEG file\n")


@pytest.mark.parametrize("arguments, message", [
    (["-e", "v9", "x.jpg"], "unknown engine 'v9' (the engines are v1, v2 and v3)"),
    (["--batch", "0", "x.jpg"], "--batch wants a number of pictures of 1 or more, not '0'"),
    (["--batch", "many", "x.jpg"], "--batch wants a number of pictures of 1 or more, not 'many'"),
    (["-o", "", "x.jpg"], "-o wants a folder, not an empty name"),
    (["--wait", "0", "x.jpg"], "--wait wants a number of seconds above 0, not '0'"),
    (["--wait", "nan", "x.jpg"], "--wait wants a number of seconds above 0, not 'nan'"),
    (["--connect", "soon", "x.jpg"], "--connect wants a number of seconds above 0, not 'soon'"),
    ([], "no picture or folder given"),
    (["rtsp://127.0.0.1:9/live"], "rtsp://127.0.0.1:9/live is a stream or a camera, which a task would watch for "
                                  "ever: the runner takes video files (run platefind on a live source)"),
    (["--colours", "x.jpg"], "unknown option '--colours'"),
    (["--batch"], "option '--batch' needs an argument"),
    # platefind's own worker processes: a cluster's workers have their threads.
    (["-j", "3", "x.jpg"], "option '-j' sets platefind's worker processes; it is not taken here"),
])
def test_bad_usage(tmp_path, arguments, message):
    result = run(runner(*arguments), tmp_path)
    assert result.returncode == 2
    assert result.stderr == f"{program}: {message}; try 'python3 -m {program} --help'\n"
    assert result.stdout == ""


def test_platefinds_options_are_told_and_taken_as_platefind_takes_them(tmp_path):
    """Every option line of platefind --help is in the runner's help, from
    the one parser both use, and a usage error is platefind's message."""
    ours, theirs = run(runner("--help"), tmp_path), run([str(platefind), "--help"], tmp_path)
    assert ours.returncode == theirs.returncode == 0
    options = theirs.stdout[theirs.stdout.index("\n  -"):theirs.stdout.index("  --help")]
    assert options in ours.stdout
    for arguments in (["-e"], ["--truth"], ["-x", "a.jpg"], ["-e", "v9", "a.jpg"]):
        ours, theirs = run(runner(*arguments), tmp_path), run([str(platefind), *arguments], tmp_path)
        assert (ours.returncode, theirs.returncode) == (2, 2)
        assert ours.stderr.split(": ", 1)[1].split("; try")[0] == theirs.stderr.split(": ", 1)[1].split("; try")[0]


def platefindflags():
    """platefind's options without an argument, as its help tells them, but
    --help and --version."""
    help = subprocess.run([str(platefind), "--help"], capture_output=True, text=True, check=True).stdout
    flags = re.findall(r"(?m)^  (--?[a-z][a-z-]*)(?:, --?[a-z-]+)?(?=  )", help)
    return [flag for flag in flags if flag not in ("--help", "--version")]


@pytest.mark.parametrize("flag", platefindflags())
def test_each_of_platefinds_flags_gives_platefinds_results(sharedcluster, pictures, tmp_path, flag):
    """Whatever options platefind has, the runner takes them from its parser
    and its workers and report apply them as platefind does."""
    shared = [*deterministic, flag, "-o", "out", str(pictures)]
    ours, theirs, oursfolder, theirsfolder = bothruns(tmp_path, ["--scheduler", sharedcluster.address], shared)
    assert ours.returncode == theirs.returncode
    assert messages(ours.stderr, f"{program}: ") == messages(theirs.stderr, "platefind: ")
    assert comparable(ours.stdout) == comparable(theirs.stdout)
    files = cropfiles(theirsfolder / "out")
    assert cropfiles(oursfolder / "out") == files
    _, mismatch, errors = filecmp.cmpfiles(oursfolder / "out", theirsfolder / "out", files, shallow=False)
    assert (mismatch, errors) == ([], [])


def comparable(stdout: str):
    """JSON lines without their times, or text lines with them masked."""
    try:
        return jsonruns(stdout)
    except json.JSONDecodeError:
        return withouttimes(stdout)


def test_the_runners_version_is_the_packages(tmp_path):
    result = run(runner("--version"), tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, f"{program} {plateview.__version__}\n", "")


def test_scheduler_that_cannot_be_reached(pictures, tmp_path):
    result = run(runner("--scheduler", "nonsense", "-o", "out", str(pictures / "car000.jpg")), tmp_path)
    assert result.returncode == 1
    assert result.stderr == f"{program}: cannot reach the scheduler nonsense: " \
                            "missing port number in address 'nonsense'\n"
    assert result.stdout == ""


# A file where the output folder, or a folder on its way, should be.
@pytest.mark.parametrize("output", ["out", "out/run"])
def test_output_folder_that_cannot_be_made(pictures, tmp_path, output):
    for side in sides(tmp_path):
        (side / "out").write_text("a file where a folder should be\n")
    ours, theirs, _, _ = bothruns(tmp_path, [], ["-o", output, str(pictures)])
    assert ours.returncode == theirs.returncode == 1
    assert messages(ours.stderr, f"{program}: ") == messages(theirs.stderr, "platefind: ") == \
        [f"cannot make the output folder {output}: Not a directory"]
    assert ours.stdout == theirs.stdout == ""


def test_a_scheduler_that_does_not_answer(pictures, tmp_path):
    """Something listens at the address but never answers: the runner says
    what it waits for, then gives up after --connect seconds."""
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        address = "tcp://127.0.0.1:%d" % silent.getsockname()[1]
        result = run(runner("--scheduler", address, "--connect", "5", "-o", "out", str(pictures / "car000.jpg")),
                     tmp_path)
    assert result.returncode == 1
    waiting, failure = result.stderr.splitlines()
    assert waiting == f"{program}: waiting for the scheduler {address} to answer (up to 5 s, --connect)"
    assert failure.startswith(f"{program}: cannot reach the scheduler {address}: ")
    assert failure.endswith("after 5 s")
    assert result.stdout == ""


def test_a_refused_connection_is_told_at_once(pictures, tmp_path):
    """Nothing listens at the address: the system's reason, without waiting
    for --connect (the run would end by the test's time limit otherwise)."""
    address = f"tcp://127.0.0.1:{freeport()}"
    result = subprocess.run(runner("--scheduler", address, "--connect", str(runlimit * 10), "-o", "out",
                                   str(pictures / "car000.jpg")),
                            cwd=tmp_path, capture_output=True, text=True, timeout=runlimit)
    assert result.returncode == 1
    assert result.stderr == f"{program}: cannot reach the scheduler {address}: Connection refused\n"
    assert result.stdout == ""


def cutoffrun(tmp_path, cut, wait: str = "60"):
    """The runner's run of many pictures in small batches on a cluster of
    two workers, cut(cluster) called once the first results are out: its
    exit status, the JSON lines and standard error, and the pictures."""
    folder = makepictures(tmp_path / "pictures", 150)
    stdout, stderr = tmp_path / "stdout", tmp_path / "stderr"
    with cluster(tmp_path) as running, stdout.open("w") as out, stderr.open("w") as err:
        process = subprocess.Popen(runner("--scheduler", running.address, "--batch", "1", "--wait", wait, "-r",
                                          "--json", "-e", "v2", "-o", "out", str(folder)),
                                   cwd=tmp_path, stdout=out, stderr=err)
        try:
            waitfor(lambda: stdout.stat().st_size > 0 or process.poll() is not None, "the first results")
            cut(running)
            process.wait(timeout=runlimit)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    pictures = sorted(str(path) for path in folder.rglob("*.jpg"))
    return process.returncode, jsonruns(stdout.read_text()), stderr.read_text(), pictures, running.address


def assert_not_done(runs, stderr: str, pictures, reason: str) -> None:
    """One message with the reason and the count, each picture either run or
    named as not done (once), and none failed but the one that is no
    picture."""
    told = messages(stderr, f"{program}: ")
    notdone = [m[:-len(": not done")] for m in told if m.endswith(": not done")]
    [stop] = [m for m in told if m.startswith(reason)]
    assert stop == f"{reason}: {len(notdone)} of {len(pictures)} pictures not done"
    assert notdone, "the run was over before it was cut off"
    assert sorted([r["picture"] for r in runs] + notdone) == pictures
    assert [r["picture"] for r in runs if r["result"] != 1] == [p for p in pictures if p.endswith("broken.jpg")]
    assert "Error" not in stderr


def test_a_lost_scheduler_leaves_the_pictures_not_done(tmp_path):
    status, runs, stderr, pictures, address = cutoffrun(
        tmp_path, lambda running: running.scheduler.send_signal(signal.SIGKILL))
    assert status == 1
    assert_not_done(runs, stderr, pictures, f"lost the connection to the scheduler {address}")


def test_a_scheduler_whose_workers_all_died_waits_wait_seconds(tmp_path):
    def killworkers(running):
        for worker in running.workers:
            worker.send_signal(signal.SIGKILL)

    status, runs, stderr, pictures, address = cutoffrun(tmp_path, killworkers, wait="6")
    assert status == 1
    assert f"{program}: every worker has left the scheduler {address}: waiting for one to join " \
           "(up to 6 s, --wait)" in stderr.splitlines()
    assert_not_done(runs, stderr, pictures,
                    f"no worker joined the scheduler {address} in 6 s (--wait) after every worker left")


def test_a_lost_scheduler_leaves_the_videos_not_done(tmp_path):
    # A plate in every frame of a long video: its task still runs when the scheduler goes.
    video = write_video(tmp_path / "long.mp4", draw_frames(TWO_PASSAGES[:1], 1) * 3000)
    with cluster(tmp_path) as running:
        process = subprocess.Popen(runner("--scheduler", running.address, str(video)), cwd=tmp_path,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            with distributed.Client(running.address, timeout=startlimit) as client:
                waitfor(lambda: any(client.processing().values()), "the video's task")
            running.scheduler.send_signal(signal.SIGKILL)
            out, err = process.communicate(timeout=runlimit)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    assert process.returncode == 1
    assert messages(err, f"{program}: ") == [
        f"lost the connection to the scheduler {running.address}: 1 of 1 videos not done", f"{video}: not done"]
    assert out == ""


def test_without_dask_the_runner_says_what_to_install(tmp_path):
    """Run as python3 -m plateview.distributed with Dask's distributed not
    importable."""
    command = [sys.executable, "-c", "import runpy, sys; sys.modules['distributed'] = None; "
               f"sys.argv = ['{program}', 'x.jpg']; runpy.run_module('{program}', run_name='__main__')"]
    result = run(command, tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith(f"{program}: needs Dask's distributed, which cannot be imported (")
    assert result.stderr.endswith("install the Debian package python3-distributed (sudo apt-get install "
                                  "python3-distributed), or run with a Python that has it\n")
    assert result.stdout == ""


def test_a_scheduler_without_workers(pictures, tmp_path):
    """No worker ever joins: the runner says what it waits for, then gives up
    after --wait seconds, with nothing run."""
    with cluster(tmp_path / "space", workers=0) as running:
        result = run(runner("--scheduler", running.address, "--wait", "6", "-o", "out",
                            str(pictures / "car000.jpg")), tmp_path)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        f"{program}: waiting for a worker to join the scheduler {running.address} (up to 6 s, --wait)",
        f"{program}: no worker joined the scheduler {running.address} in 6 s (--wait)"]
    assert result.stdout == ""
    assert not (tmp_path / "out" / "car000").exists()


def withoutmedians(text: str) -> str:
    """The evaluation table with its median times masked."""
    return re.sub(r"(?m)^(v[0-9] .*?)\s+[0-9]+$", r"\1 T", text)


def evaluation(stdout: str):
    """The JSON lines without their times, the evaluation's included."""
    objects = [json.loads(line) for line in stdout.splitlines()]
    for o in objects:
        o.pop("ms", None)
        for engine in o.get("evaluation", []):
            del engine["medianms"]
    return objects


@pytest.mark.parametrize("json_output", [True, False], ids=["json", "text"])
def test_truth_is_platefinds(sharedcluster, pictures, tmp_path, json_output):
    """The same table, and with --json the same evaluation line, as platefind
    --truth on the same pictures and truth files."""
    truth = tmp_path / "truth"
    truth.mkdir()
    (truth / "car000.txt").write_text("car000.jpg\t250\t330\t150\t34\tAB123\n")
    (truth / "car001.txt").write_text("car001.jpg\t10\t10\t80\t20\tXY\ncar001.jpg\t300\t300\t120\t30\tZZ\n")
    shared = [*deterministic, "-r", "-o", "out", "--truth", str(truth), *(["--json"] if json_output else []),
              str(pictures)]
    ours, theirs, _, _ = bothruns(tmp_path, ["--scheduler", sharedcluster.address], shared)
    assert ours.returncode == theirs.returncode == 1
    if json_output:
        assert evaluation(ours.stdout) == evaluation(theirs.stdout)
        assert "evaluation" in evaluation(ours.stdout)[-1]
        table = ours.stderr[ours.stderr.index("engine  pictures"):]
        assert withoutmedians(table) == withoutmedians(theirs.stderr[theirs.stderr.index("engine  pictures"):])
    else:
        assert withoutmedians(withouttimes(ours.stdout)) == withoutmedians(withouttimes(theirs.stdout))
        assert "engine  pictures  plates" in ours.stdout
    assert messages(ours.stderr, f"{program}: ") == messages(theirs.stderr, "platefind: ")


def test_truth_that_cannot_be_read(pictures, tmp_path):
    ours, theirs, oursfolder, _ = bothruns(tmp_path, [], ["-o", "out", "--truth", "nowhere", str(pictures)])
    assert ours.returncode == theirs.returncode == 1
    assert messages(ours.stderr, f"{program}: ") == messages(theirs.stderr, "platefind: ") == \
        ["cannot read the ground truth nowhere: No such file or directory"]
    assert ours.stdout == theirs.stdout == ""
    assert not (oursfolder / "out").exists()


def listening(processes):
    return {(process.pid, connection.laddr) for process in processes
            for connection in process.connections(kind="inet") if connection.status == psutil.CONN_LISTEN}


def test_the_local_cluster_listens_on_the_loopback_alone(monkeypatch):
    """Its scheduler, nannies and workers, and their HTTP servers."""
    monkeypatch.setenv("DASK_LOGGING__DISTRIBUTED", "critical")
    me = psutil.Process()
    before = listening([me, *me.children(recursive=True)])
    with runnermodule.connected(runnermodule.parseoptions(["x.jpg"])) as (client, _):
        workers = len(client.nthreads())
        opened = listening([me, *me.children(recursive=True)]) - before
    assert workers > 0
    assert len(opened) > 2 * workers, "the scheduler's and each worker's"
    assert {address.ip for _, address in opened} == {"127.0.0.1"}
