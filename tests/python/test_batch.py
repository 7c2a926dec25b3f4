"""The extension's batch functions against platefind --json on the same
pictures."""

from __future__ import annotations

import json

import pytest

from conftest import TWO_PLATES, draw_car, frozen_clock, json_lines, platefind, write_picture
from plateview import _plateview


def without_time(lines):
    return [{key: value for key, value in line.items() if key != "ms"} for line in lines]


@frozen_clock
@pytest.mark.parametrize("engines, overview", [(["v1", "v2", "v3"], True), (["v3", "v2"], False)])
def test_a_batch_is_platefinds(tmp_path, monkeypatch, engines, overview):
    # Two pictures of one name (in a subfolder too), one that is no picture
    # and an operand that does not exist.
    (tmp_path / "photos" / "more").mkdir(parents=True)
    write_picture(tmp_path / "photos" / "car.jpg", draw_car(TWO_PLATES))
    write_picture(tmp_path / "photos" / "more" / "car.png", draw_car(TWO_PLATES[1:], texture=2))
    (tmp_path / "photos" / "notes.jpg").write_bytes(b"not a picture")
    operands = ["photos", "missing.jpg"]
    options = [f"-e{engine}" for engine in engines] + (["--overview"] if overview else [])
    tool = platefind(["--json", "-r", "-o", "out", *options, *operands], cwd=tmp_path)

    monkeypatch.chdir(tmp_path)
    pictures, missing = _plateview._collectpictures(operands, True)
    assert pictures == ["photos/car.jpg", "photos/more/car.png", "photos/notes.jpg"]
    folders = _plateview._picturefolders(pictures, "out")
    assert folders == ["out/car", "out/car-2", "out/notes"]
    lines, failures, anyfailed = [], [f"platefind: {problem}" for problem in missing], bool(missing)
    for picture, folder in zip(pictures, folders):
        text, failed, runfailed = _plateview._runpicture(engines, overview, picture, folder)
        lines += json_lines(text)
        failures += [f"platefind: {failure}" for failure in failed]
        anyfailed = anyfailed or runfailed

    assert without_time(lines) == without_time(json_lines(tool.stdout))
    assert failures == tool.stderr.splitlines()
    assert (1 if anyfailed else 0) == tool.returncode == 1
    assert [line["result"] for line in lines if line["picture"] != "photos/notes.jpg"] == [1] * 2 * len(engines)


def test_the_lines_are_json_with_a_time(car):
    text, failures, failed = _plateview._runpicture(["v2"], False, str(car), str(car.parent / "out"))
    [line] = text.splitlines()
    assert (failures, failed) == ([], False)
    assert json.loads(line)["ms"] > 0


def test_a_picture_that_is_not_there_fails(tmp_path):
    text, failures, failed = _plateview._runpicture(["v1", "v2"], False, "none.jpg", str(tmp_path / "out"))
    assert [line["error"] for line in json_lines(text)] == ["No such file or directory"] * 2
    assert (failures, failed) == (["none.jpg: No such file or directory"], True)


def test_an_unknown_engine_in_a_batch_runs_none(car):
    with pytest.raises(ValueError, match="unknown engine 'v0': the engines are v1, v2, v3"):
        _plateview._runpicture(["v2", "v0"], False, str(car), str(car.parent / "out"))
    assert not (car.parent / "out").exists()
