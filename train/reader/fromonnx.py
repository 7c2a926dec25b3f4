"""Rebuilds a checkpoint from the reader's ONNX file, so that a run can start
from the committed model's weights (train.py --start).

    python3 train/reader/fromonnx.py [--onnx platereader/platereader.onnx] [--output train/runs/committed/checkpoint.pt]

The export folds each batch norm into the convolution before it, so the file
holds one weight and one bias per convolution. Put back as they are (the
batch norm an identity), they compute the same in evaluation, but in
training the batch norm would divide by the batch's deviation, which is far
from 1. So each convolution is rescaled to give outputs of unit deviation on
SAMPLES training samples (of seed 0, which no run draws from) and its batch
norm given their mean and deviation: the model then computes the file's
scores in evaluation (checked against OpenCV on the file as export.py checks
an export, within TOLERANCE) and about the same in training."""
import argparse
import os
import sys

import numpy as np
import onnx
import torch
from onnx import numpy_helper
from torch import nn

import plates
import provenance
from export import TOLERANCE, checkexport
from network import ReaderNet

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "reader")
SAMPLES = 1024


def foldedweights(path):
    """(weight, bias) of every convolution of the file, in the graph's order."""
    graph = onnx.load(path).graph
    values = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in graph.initializer}
    return [(values[n.input[1]], values[n.input[2]]) for n in graph.node if n.op_type == "Conv"]


def rebuild(path):
    """The network with the file's convolutions and identity batch norms."""
    model = ReaderNet()
    layers = list(model.features)
    convolutions = [i for i, layer in enumerate(layers) if isinstance(layer, nn.Conv2d)]
    weights = foldedweights(path)
    if len(weights) != len(convolutions):
        sys.exit(f"{path} has {len(weights)} convolutions, the network {len(convolutions)}")
    with torch.no_grad():
        for index, (weight, bias) in zip(convolutions, weights):
            layers[index].weight.copy_(weight)
            norm = layers[index + 1] if index + 1 < len(layers) else None
            if isinstance(norm, nn.BatchNorm2d):
                norm.running_mean.zero_()
                norm.running_var.fill_(1.0)
                norm.weight.fill_(float(np.sqrt(1.0 + norm.eps)))
                norm.bias.copy_(bias)
            else:
                layers[index].bias.copy_(bias)
    return model


def recalibrate(model, pictures):
    """Rescales each convolution followed by a batch norm to unit deviation on
    the pictures, keeping what the model computes in evaluation."""
    layers = list(model.features)
    pairs = [(layers[i], layers[i + 1]) for i in range(len(layers) - 1)
             if isinstance(layers[i], nn.Conv2d) and isinstance(layers[i + 1], nn.BatchNorm2d)]
    outputs = {}
    hooks = [conv.register_forward_hook(lambda module, _, output: outputs.__setitem__(module, output))
             for conv, _ in pairs]
    model.eval()
    with torch.no_grad():
        model(pictures)
        for hook in hooks:
            hook.remove()
        for conv, norm in pairs:
            output = outputs[conv]
            mean = output.mean(dim=(0, 2, 3))
            deviation = output.std(dim=(0, 2, 3)).clamp(min=1e-3)
            conv.weight /= deviation[:, None, None, None]
            norm.running_mean.copy_(mean / deviation)
            norm.running_var.fill_(1.0)
            norm.weight.copy_(deviation * np.sqrt(1.0 + norm.eps))
            norm.bias += mean
    return model


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--onnx", default=os.path.join(HERE, "..", "..", "platereader", "platereader.onnx"))
    parser.add_argument("--output", default=os.path.join(HERE, "..", "runs", "committed", "checkpoint.pt"))
    options = parser.parse_args()
    maker = plates.samplemaker(DATA, "training")
    pictures = torch.from_numpy(np.stack([plates.networkinput(maker.sample(seed)[0]) for seed in range(SAMPLES)]))
    pictures = pictures[:, None]
    model = recalibrate(rebuild(options.onnx), pictures)
    model.eval()
    worst, differing = checkexport(model, options.onnx)
    print(f"rebuilt against OpenCV on the file: scores within {worst:.1e} (tolerance {TOLERANCE:.0e}), "
          f"{differing} decoded texts differ")
    if worst > TOLERANCE or differing:
        sys.exit("not written")
    os.makedirs(os.path.dirname(options.output), exist_ok=True)
    torch.save({"model": model.state_dict(),
                "provenance": [{"from ONNX": provenance.filedigest(options.onnx), "code": provenance.codecommit()}]},
               options.output)
    print(f"wrote {options.output}")


if __name__ == "__main__":
    main()
