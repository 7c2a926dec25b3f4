"""The extension's batch functions, the runs of _runpicture told by a
_batchreport, against platefind on the same pictures."""

from __future__ import annotations

import io
import json
import re

import pytest

from conftest import TWO_PLATES, draw_car, frozen_clock, json_lines, platefind, write_picture
from plateview import _plateview


def without_time(lines):
    return [{key: value for key, value in line.items() if key != "ms"} for line in lines]


def without_times(text: str) -> str:
    """platefind's text lines with its milliseconds and seconds masked."""
    return re.sub(r"in [0-9.]+ s,", "in T s,", re.sub(r"[0-9]+ ms", "N ms", text))


class Report:
    """A _batchreport into files in memory, as platefind names its messages."""

    def __init__(self, engines, pictures, folders, json_output=True, unread=(), truth=None):
        self.out, self.err = io.BytesIO(), io.BytesIO()
        self.report = _plateview._batchreport("platefind", engines, json_output, truth, pictures, folders, unread,
                                              self.out, self.err)

    def stdout(self) -> str:
        return self.out.getvalue().decode()

    def stderr(self) -> str:
        return self.err.getvalue().decode()


def photos(tmp_path):
    """Two pictures of one name (in a subfolder too), one that is no picture,
    and an operand that does not exist."""
    (tmp_path / "photos" / "more").mkdir(parents=True)
    write_picture(tmp_path / "photos" / "car.jpg", draw_car(TWO_PLATES))
    write_picture(tmp_path / "photos" / "more" / "car.png", draw_car(TWO_PLATES[1:], texture=2))
    (tmp_path / "photos" / "notes.jpg").write_bytes(b"not a picture")
    return ["photos", "missing.jpg"]


@frozen_clock
@pytest.mark.parametrize("json_output", [True, False], ids=["json", "text"])
@pytest.mark.parametrize("engines, overview", [(["v1", "v2", "v3"], True), (["v3", "v2"], False)])
def test_a_batch_is_platefinds(tmp_path, monkeypatch, engines, overview, json_output):
    operands = photos(tmp_path)
    options = [f"-e{engine}" for engine in engines] + (["--overview"] if overview else []) + \
        (["--json"] if json_output else [])
    tool = platefind(["-r", "-o", "out", *options, *operands], cwd=tmp_path)

    monkeypatch.chdir(tmp_path)
    pictures, missing = _plateview._collectpictures(operands, True)
    assert pictures == ["photos/car.jpg", "photos/more/car.png", "photos/notes.jpg"]
    folders = _plateview._picturefolders(pictures, "out")
    assert folders == ["out/car", "out/car-2", "out/notes"]
    report = Report(engines, pictures, folders, json_output, unread=missing)
    report.report.start()
    # The last picture first: the report tells them in the pictures' order.
    for index in reversed(range(len(pictures))):
        report.report.arrived(index, _plateview._runpicture(engines, overview, pictures[index], folders[index]))
    processed = report.report.finish()

    if json_output:
        lines = json_lines(report.stdout())
        assert without_time(lines) == without_time(json_lines(tool.stdout))
        assert [line["result"] for line in lines if line.get("picture", "photos/notes.jpg") != "photos/notes.jpg"] == [1] * 2 * len(engines)
    else:
        assert without_times(report.stdout()) == without_times(tool.stdout)
    assert report.stderr().splitlines() == tool.stderr.splitlines()
    assert (0 if processed else 1) == tool.returncode == 1


def test_the_lines_are_json_with_a_time(car):
    report = Report(["v2"], [str(car)], [str(car.parent / "out")])
    report.report.arrived(0, _plateview._runpicture(["v2"], False, str(car), str(car.parent / "out")))
    assert report.report.finish()
    [line] = report.stdout().splitlines()
    assert json.loads(line)["ms"] > 0
    assert report.stderr() == ""


def test_a_picture_that_is_not_there_fails(tmp_path):
    report = Report(["v1", "v2"], ["none.jpg"], [str(tmp_path / "out")])
    report.report.arrived(0, _plateview._runpicture(["v1", "v2"], False, "none.jpg", str(tmp_path / "out")))
    assert not report.report.finish()
    assert [line["error"] for line in json_lines(report.stdout())] == ["No such file or directory"] * 2
    assert report.stderr() == "platefind: none.jpg: No such file or directory\n"


def test_a_lost_picture_fails_every_engine_for_the_reason(tmp_path):
    report = Report(["v2", "v3"], ["a.jpg", "b.jpg"], ["out/a", "out/b"], json_output=False)
    report.report.lost(1, "its worker died")
    assert report.stdout() == ""
    report.report.lost(0, "its worker died too")
    assert not report.report.finish()
    assert without_times(report.stdout()) == (
        "a.jpg  v2  failed\na.jpg  v3  failed\nb.jpg  v2  failed\nb.jpg  v3  failed\n"
        "2 pictures in T s, 2 failed\n"
        "v2: 0 crops in 0 pictures, 2 failed\nv3: 0 crops in 0 pictures, 2 failed\n")
    assert report.stderr() == "platefind: a.jpg: its worker died too\nplatefind: b.jpg: its worker died\n"


def test_runs_that_do_not_fit_the_batch_are_refused(car):
    run = _plateview._runpicture(["v2"], False, str(car), str(car.parent / "out"))
    report = Report(["v2"], [str(car)], [str(car.parent / "out")])
    with pytest.raises(IndexError):
        report.report.arrived(1, run)
    with pytest.raises(RuntimeError, match="the batch's report is finished before picture 0's run has arrived"):
        report.report.finish()
    report.report.arrived(0, run)
    with pytest.raises(RuntimeError, match="picture 0's run has arrived already"):
        report.report.arrived(0, run)


# Bytes that are no run of this build, such as a worker's of another build,
# fail their picture with the reason; the others are told as ever.
def test_bytes_that_are_no_run_fail_their_picture(car):
    run = _plateview._runpicture(["v2"], False, str(car), str(car.parent / "out"))
    report = Report(["v2"], ["a.jpg", "b.jpg", "c.jpg"], ["out/a", "out/b", "out/c"])
    report.report.arrived(0, b"\x01" + run[1:])
    report.report.arrived(1, run[:-1])
    report.report.arrived(2, run)
    assert not report.report.finish()
    lines = json_lines(report.stdout())
    assert [line["result"] for line in lines] == [-1, -1, 1]
    assert report.stderr() == (
        "platefind: a.jpg: a worker's result is in the layout of version 1, this build reads version 2: "
        "the worker runs another build of plateview\n"
        "platefind: b.jpg: a worker's result is cut short\n")


def test_an_unknown_engine_in_a_batch_runs_none(car):
    with pytest.raises(ValueError, match="unknown engine 'v0': the engines are v1, v2, v3"):
        _plateview._runpicture(["v2", "v0"], False, str(car), str(car.parent / "out"))
    assert not (car.parent / "out").exists()
    with pytest.raises(ValueError, match="unknown engine 'v0': the engines are v1, v2, v3"):
        Report(["v0"], [str(car)], [str(car.parent / "out")])
