"""Exporting the detector to ONNX in the form OpenCV 4.6's importer reads."""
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


def exportonnx(model: torch.nn.Module, path: str, height: int = 480, width: int = 640) -> None:
    model.eval()
    example = torch.zeros(1, 3, height, width)
    torch.onnx.export(model, example, path, opset_version=11, input_names=["image"], output_names=["plates"],
                      dynamic_axes={"image": {2: "height", 3: "width"}, "plates": {2: "rows", 3: "columns"}})
    graph = onnx.load(path)
    withoutidentities(graph.graph)
    onnx.checker.check_model(graph)
    onnx.save(graph, path)
