"""Exporting the learned models to ONNX in the form OpenCV 4.6's importer reads."""
import os
import sys

import onnx
import torch


def withoutidentities(graph: onnx.GraphProto) -> None:
    """Rewires every Identity node to read its input directly. torch 1.13
    writes one for each constant that two layers share, and OpenCV 4.6's
    importer cannot read an Identity whose input is an initialiser."""
    renamed = {}
    for node in list(graph.node):
        if node.op_type == "Identity":
            renamed[node.output[0]] = node.input[0]
            graph.node.remove(node)
    def resolve(name):
        while name in renamed:
            name = renamed[name]
        return name
    for node in graph.node:
        for i, name in enumerate(node.input):
            node.input[i] = resolve(name)
    for output in graph.output:
        if output.name in renamed:
            raise ValueError(f"graph output {output.name} is an Identity's")


def exportonnx(model: torch.nn.Module, path: str, example: torch.Tensor, output: str, dynamicaxes=None) -> None:
    """Writes the model's graph for inputs like example, its input named
    "image" and its output `output`, without Identity nodes."""
    model.eval()
    torch.onnx.export(model, example, path, opset_version=11, input_names=["image"], output_names=[output],
                      dynamic_axes=dynamicaxes)
    graph = onnx.load(path)
    withoutidentities(graph.graph)
    onnx.checker.check_model(graph)
    onnx.save(graph, path)


def writechecked(path: str, export, check) -> None:
    """Exports with export(file) beside path and puts the file in its place
    only when check(file), which returns (message, whether it passed), passes;
    else removes it and ends the program. A model that OpenCV computes
    otherwise than PyTorch is never written."""
    temporary = path + ".part"
    export(temporary)
    message, passed = check(temporary)
    print(message)
    if not passed:
        os.unlink(temporary)
        sys.exit("the export differs from the model: not written")
    os.replace(temporary, path)
    print(f"wrote {path} ({os.path.getsize(path)} bytes)")
