"""The detector's network rebuilt from an ONNX file that export.py wrote, so
that a recipe can start from a committed model instead of from scratch.

    python3 train/fromonnx.py [--onnx platefindv3/platefindv3.onnx]   # checks the rebuilt model

The export folds each batch norm into the convolution before it, so the
rebuilt model carries each folded convolution's weights with its batch norm
made an identity (mean 0, variance 1 - eps, scale 1) holding the folded bias.
Such a model computes what the file computes only while its batch norms use
those running statistics: training from it keeps them frozen (frozennorms)."""
import argparse
import os

import onnx
import onnx.numpy_helper
import torch
from torch import nn

from model import PlateNet


def convolutionorder(model):
    """The model's convolutions in the order its forward pass runs them,
    which is the order of the exported graph's Conv nodes."""
    order = []
    hooks = [m.register_forward_hook(lambda m, i, o: order.append(m)) for m in model.modules()
             if isinstance(m, nn.Conv2d)]
    with torch.no_grad():
        model.eval()(torch.zeros(1, 3, 64, 64))
    for h in hooks:
        h.remove()
    return order


def normafter(model):
    """Each convolution's batch norm, or None where none follows it."""
    following, previous = {}, None
    for m in model.modules():
        if isinstance(m, nn.Conv2d):
            following[m], previous = None, m
        elif isinstance(m, nn.BatchNorm2d):
            following[previous] = m
    return following


def loadonnx(model, path):
    """A PlateNet computing what the ONNX model (its bytes, read from path)
    computes, its batch norms frozen identities; ValueError when the model
    is not of this network."""
    graph = onnx.load_model_from_string(model).graph
    weights = {t.name: onnx.numpy_helper.to_array(t) for t in graph.initializer}
    nodes = [n for n in graph.node if n.op_type == "Conv"]
    network = PlateNet()
    convolutions = convolutionorder(network)
    norms = normafter(network)
    if len(nodes) != len(convolutions):
        raise ValueError(f"{path} has {len(nodes)} convolutions, the network {len(convolutions)}")
    with torch.no_grad():
        for node, conv in zip(nodes, convolutions):
            weight = torch.from_numpy(weights[node.input[1]].copy())
            bias = torch.from_numpy(weights[node.input[2]].copy()) if len(node.input) > 2 else None
            if weight.shape != conv.weight.shape:
                raise ValueError(f"{path}: {node.name} has weights {tuple(weight.shape)}, "
                                 f"the network {tuple(conv.weight.shape)}")
            conv.weight.copy_(weight)
            norm = norms[conv]
            if norm is None:
                conv.bias.copy_(bias)
                continue
            norm.running_mean.zero_()
            norm.running_var.fill_(1.0 - norm.eps)
            norm.weight.fill_(1.0)
            norm.bias.copy_(bias if bias is not None else torch.zeros_like(norm.bias))
    return network.eval()


def frozennorms(model):
    """Keeps every batch norm of the model on its running statistics while
    the rest trains (call after model.train())."""
    for m in model.modules():
        if isinstance(m, nn.BatchNorm2d):
            m.eval()


def main():
    from export import checkexport, SCORETOLERANCE, SIDETOLERANCE
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--onnx", default=os.path.join(here, "..", "platefindv3", "platefindv3.onnx"))
    options = parser.parse_args()
    with open(options.onnx, "rb") as f:
        model = f.read()
    worstscore, worstside = checkexport(loadonnx(model, options.onnx), options.onnx)
    print(f"rebuilt against OpenCV's reading of {options.onnx}: scores within {worstscore:.1e}, "
          f"side distances within {worstside:.1e} of themselves")
    if worstscore > SCORETOLERANCE or worstside > SIDETOLERANCE:
        raise SystemExit("the rebuilt network differs from the file")


if __name__ == "__main__":
    main()
