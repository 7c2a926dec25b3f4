"""Exports a trained checkpoint to the ONNX file that the engine builds in,
and checks that OpenCV's DNN module computes what PyTorch computes.

    python3 train/export.py [--run train/runs/main] [--output platefindv3/platefindv3.onnx]

The check runs both on pictures of several sizes (multiples of 32, as the
engine pads them) and fails when a score differs by more than SCORETOLERANCE
or a side distance by more than SIDETOLERANCE of itself."""
import argparse
import os

import cv2
import numpy as np
import torch

from model import PlateNet
from onnxgraph import exportonnx, writechecked

SCORETOLERANCE = 1e-4  # absolute, on scores in (0, 1)
SIDETOLERANCE = 1e-4  # relative, on side distances in input pixels
CHECKSIZES = ((32, 32), (96, 160), (352, 480), (480, 640), (640, 352))  # height, width


def checkexport(model, path, seed=1):
    """The largest differences between PyTorch and OpenCV over CHECKSIZES,
    on noise and on smooth pictures."""
    generator = np.random.default_rng(seed)
    net = cv2.dnn.readNetFromONNX(path)
    worstscore = worstside = 0.0
    for height, width in CHECKSIZES:
        noise = generator.random((1, 3, height, width), dtype=np.float32)
        smooth = cv2.GaussianBlur(noise[0].transpose(1, 2, 0), (0, 0), 3).transpose(2, 0, 1)[None]
        for blob in (noise, np.ascontiguousarray(smooth)):
            net.setInput(blob)
            theirs = net.forward()
            with torch.no_grad():
                ours = model(torch.from_numpy(blob)).numpy()
            if theirs.shape != ours.shape:
                raise ValueError(f"OpenCV gives {theirs.shape} for {height} x {width}, PyTorch {ours.shape}")
            worstscore = max(worstscore, float(np.abs(theirs[:, 0] - ours[:, 0]).max()))
            worstside = max(worstside, float((np.abs(theirs[:, 1:] - ours[:, 1:]) / ours[:, 1:]).max()))
    return worstscore, worstside


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", default=os.path.join(here, "runs", "main"))
    parser.add_argument("--output", default=os.path.join(here, "..", "platefindv3", "platefindv3.onnx"))
    options = parser.parse_args()

    model = PlateNet()
    model.load_state_dict(torch.load(os.path.join(options.run, "checkpoint.pt"))["model"])
    model.eval()

    def check(path):
        worstscore, worstside = checkexport(model, path)
        return (f"OpenCV against PyTorch: scores within {worstscore:.1e} (tolerance {SCORETOLERANCE:.0e}), "
                f"side distances within {worstside:.1e} of themselves (tolerance {SIDETOLERANCE:.0e})",
                worstscore <= SCORETOLERANCE and worstside <= SIDETOLERANCE)

    writechecked(options.output, lambda path: exportonnx(model, path, torch.zeros(1, 3, 480, 640), "plates", {
        "image": {2: "height", 3: "width"}, "plates": {2: "rows", 3: "columns"}}), check)


if __name__ == "__main__":
    main()
