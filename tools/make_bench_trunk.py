#!/usr/bin/python3
"""Writes a speaker-embedding trunk of the real network's size and shape for
the benchmarks: random weights, batch normalisation folded into the
convolutions.

Usage: make_bench_trunk.py OUTFILE

  feats [B, T, 80] -> transposed to [B, 1, 80, T]
  a 3 x 3 convolution to 32 channels, then ResNet34's basic blocks:
  3 of 32, 4 of 64, 6 of 128, 3 of 256 channels, each stage after the first
  halving both axes -> out [B, 256, 10, T'] with T' = ceil(T / 8)
  (998 frames give 125). About 5.3 M parameters, 21.3 MB.
opset 13, IR version 8.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(34)
    nodes, inits = [], []
    count = [0]

    def name(prefix):
        count[0] += 1
        return "%s%d" % (prefix, count[0])

    def conv(x, cin, cout, k, stride, relu):
        w = name("w")
        b = name("b")
        # He scaling, halved so that the residual sums stay bounded.
        std = 0.5 * np.sqrt(2.0 / (cin * k * k))
        inits.append(numpy_helper.from_array(
            (rng.standard_normal((cout, cin, k, k)) * std).astype(np.float32), w))
        inits.append(numpy_helper.from_array(np.zeros(cout, np.float32), b))
        y = name("c")
        nodes.append(helper.make_node("Conv", [x, w, b], [y], kernel_shape=[k, k],
                                      strides=[stride, stride], pads=[k // 2] * 4))
        if not relu:
            return y
        r = name("r")
        nodes.append(helper.make_node("Relu", [y], [r]))
        return r

    def block(x, cin, cout, stride):
        h = conv(x, cin, cout, 3, stride, True)
        h = conv(h, cout, cout, 3, 1, False)
        short = x if stride == 1 and cin == cout else conv(x, cin, cout, 1, stride, False)
        s = name("sum")
        nodes.append(helper.make_node("Add", [h, short], [s]))
        r = name("r")
        nodes.append(helper.make_node("Relu", [s], [r]))
        return r

    inits.append(numpy_helper.from_array(np.array([1], np.int64), "axis1"))
    nodes.append(helper.make_node("Transpose", ["feats"], ["ft"], perm=[0, 2, 1]))
    nodes.append(helper.make_node("Unsqueeze", ["ft", "axis1"], ["img"]))
    x = conv("img", 1, 32, 3, 1, True)
    cin = 32
    for cout, blocks, stride in ((32, 3, 1), (64, 4, 2), (128, 6, 2), (256, 3, 2)):
        for i in range(blocks):
            x = block(x, cin, cout, stride if i == 0 else 1)
            cin = cout
    nodes.append(helper.make_node("Identity", [x], ["out"]))
    graph = helper.make_graph(
        nodes, "bench_trunk",
        [helper.make_tensor_value_info("feats", TensorProto.FLOAT, ["batch", "frames", 80])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, ["batch", 256, 10, "time"])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".part"
    onnx.save(model, tmp)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
