"""plateview.find from several threads at once."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor

import pytest

import plateview
from conftest import ENGINES, TWO_PLATES, assert_same_plates, draw_car, write_picture


@pytest.mark.parametrize("engine", ENGINES)
def test_threads_find_what_one_thread_finds(tmp_path, engine):
    # Pictures that differ in their plates and texture, each run many times.
    pictures = [write_picture(tmp_path / f"car{i}.jpg", draw_car(TWO_PLATES[i % 2:], texture=i))
                for i in range(4)]
    serial = {picture: plateview.find(picture, engine) for picture in pictures}
    assert all(serial.values())
    runs = pictures * 6
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(lambda picture: plateview.find(picture, engine), runs))
    for picture, plates in zip(runs, together):
        assert_same_plates(plates, serial[picture])
