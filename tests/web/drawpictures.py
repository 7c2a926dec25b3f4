"""Draws what the web page's tests show the page, into the folder named:
car.jpg (the two plates of the Python package's tests) and clip.mp4 (their
two passing plates), to be played as a camera's live stream."""

import pathlib
import sys

from conftest import TWO_PLATES, draw_car, draw_frames, write_picture, write_video

folder = pathlib.Path(sys.argv[1])
folder.mkdir(parents=True, exist_ok=True)
write_picture(folder / "car.jpg", draw_car(TWO_PLATES))
write_video(folder / "clip.mp4", draw_frames())
