"""Exports the reader's checkpoint to the ONNX file that platereader builds in,
and checks that OpenCV's DNN module computes what PyTorch computes.

    python3 train/reader/export.py [--run train/runs/reader] [--output platereader/platereader.onnx]

The check runs both on the first CHECKPICTURES validation pictures and on
noise; it fails, and writes nothing, when a score (logit) differs by more
than TOLERANCE or a decoded text differs."""
import argparse
import os
import sys

import cv2
import numpy as np
import torch

import plates
from network import HEIGHT, WIDTH, ReaderNet
from train import bestpath, readvalidation

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from onnxgraph import exportonnx, writechecked  # noqa: E402  (shared with the detector's export, in train/)

TOLERANCE = 1e-4  # absolute, on logits of a few units to a few tens
CHECKPICTURES = 500


def checkexport(model, path):
    """The largest difference of the scores and the number of decoded texts
    that differ, between PyTorch and OpenCV."""
    net = cv2.dnn.readNetFromONNX(path)
    paths = [p for p, _, _ in readvalidation()[:CHECKPICTURES]]
    pictures = [plates.networkinput(cv2.imread(p, cv2.IMREAD_GRAYSCALE)) for p in paths]
    generator = np.random.default_rng(1)
    pictures += [generator.normal(0, 1, (HEIGHT, WIDTH)).astype(np.float32) for _ in range(20)]
    worst, differing = 0.0, 0
    for picture in pictures:
        blob = picture[None, None]
        net.setInput(blob)
        theirs = net.forward()[0]
        with torch.no_grad():
            ours = model(torch.from_numpy(blob)).numpy()[0]
        worst = max(worst, float(np.abs(theirs - ours).max()))
        differing += bestpath(theirs) != bestpath(ours)
    return worst, differing


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", default=os.path.join(here, "..", "runs", "reader"))
    parser.add_argument("--output", default=os.path.join(here, "..", "..", "platereader", "platereader.onnx"))
    options = parser.parse_args()

    model = ReaderNet()
    model.load_state_dict(torch.load(os.path.join(options.run, "checkpoint.pt"))["model"])
    model.eval()

    def check(path):
        worst, differing = checkexport(model, path)
        return (f"OpenCV against PyTorch: scores within {worst:.1e} (tolerance {TOLERANCE:.0e}), "
                f"{differing} decoded texts differ", worst <= TOLERANCE and not differing)

    writechecked(options.output, lambda path: exportonnx(model, path, torch.zeros(1, 1, HEIGHT, WIDTH), "scores"),
                 check)


if __name__ == "__main__":
    main()
