"""Writes the small models of networktests.cpp: each has the network's input
"image" and output "plates" but a layer that the fast network does not run,
so OpenCV's DNN module runs it.

    /usr/bin/python3 tests/platefindv3/models/makemodels.py
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

here = os.path.dirname(os.path.abspath(__file__))


def convolution(name, seed):
    """A 4 x 4 convolution of stride 4 from 3 channels to the output's 5."""
    rng = np.random.default_rng(seed)
    weights = numpy_helper.from_array(rng.uniform(-0.5, 0.5, (5, 3, 4, 4)).astype(np.float32), name + ".weight")
    bias = numpy_helper.from_array(rng.uniform(-0.5, 0.5, 5).astype(np.float32), name + ".bias")
    node = helper.make_node("Conv", ["image", weights.name, bias.name], [name], kernel_shape=[4, 4], strides=[4, 4])
    return node, [weights, bias]


def save(filename, nodes, initializers):
    graph = helper.make_graph(
        nodes, filename, [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("plates", TensorProto.FLOAT, [1, 5, "rows", "columns"])], initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(here, filename))


# a layer kind the fast network does not know
first, weights = convolution("first", 1)
save("tanh.onnx", [first, helper.make_node("Tanh", ["first"], ["plates"])], weights)

# known kinds, but OpenCV's Eltwise layer multiplies where the fast network
# would add: its check against OpenCV's output turns it down
second, moreweights = convolution("second", 2)
save("product.onnx", [first, second, helper.make_node("Mul", ["first", "second"], ["plates"])], weights + moreweights)
