#!/usr/bin/python3
"""Writes a segmentation network of the real one's size and shape for the
benchmarks: random weights, and a classifier bias that makes the frames
mostly one of the two first single-speaker classes, so that nearly every
chunk has one or two local speakers to embed, as in a meeting.

Usage: make_bench_segmentation.py OUTFILE

  waveform [B, 1, 160000], instance-normalised
  a convolution of 80 filters, 251 samples wide, stride 10, absolute value
  (the learnt band-pass front end), then three times: max pooling by 3,
  instance normalisation, leaky ReLU; the second and third after a
  convolution of 60 filters 5 wide -> [B, 60, 589]
  four bidirectional LSTM layers of 128 per direction -> [B, 589, 256]
  linear 256 -> 128, leaky ReLU, linear 128 -> 128, leaky ReLU,
  linear 128 -> 7, log-softmax -> out [B, 589, 7]
About 1.5 M parameters, 5.9 MB. opset 13, IR version 8.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN = 128
LAYERS = 4
CLASSES = 7


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(3)
    nodes, inits = [], []
    count = [0]

    def name(prefix):
        count[0] += 1
        return "%s%d" % (prefix, count[0])

    def const(array):
        n = name("k")
        inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def random(shape, fan_in):
        return (rng.standard_normal(shape) / np.sqrt(fan_in)).astype(np.float32)

    def node(op, inputs, **attrs):
        y = name(op.lower())
        nodes.append(helper.make_node(op, inputs, [y], **attrs))
        return y

    def norm(x, channels):
        return node("InstanceNormalization",
                    [x, const(np.ones(channels, np.float32)), const(np.zeros(channels, np.float32))])

    def conv(x, cin, cout, k, stride):
        return node("Conv", [x, const(random((cout, cin, k), cin * k)),
                             const(np.zeros(cout, np.float32))],
                    kernel_shape=[k], strides=[stride])

    def pool_norm_act(x, channels):
        x = node("MaxPool", [x], kernel_shape=[3], strides=[3])
        x = norm(x, channels)
        return node("LeakyRelu", [x], alpha=0.01)

    x = norm("waveform", 1)
    x = node("Abs", [conv(x, 1, 80, 251, 10)])
    x = pool_norm_act(x, 80)
    x = pool_norm_act(conv(x, 80, 60, 5, 1), 60)
    x = pool_norm_act(conv(x, 60, 60, 5, 1), 60)
    # [B, 60, T] -> [T, B, 60], the LSTM's layout.
    x = node("Transpose", [x], perm=[2, 0, 1])
    width = 60
    for _ in range(LAYERS):
        w = random((2, 4 * HIDDEN, width), width)
        r = random((2, 4 * HIDDEN, HIDDEN), HIDDEN)
        b = np.zeros((2, 8 * HIDDEN), np.float32)
        y = node("LSTM", [x, const(w), const(r), const(b)], direction="bidirectional",
                 hidden_size=HIDDEN)
        # [T, 2, B, H] -> [T, B, 2, H] -> [T, B, 2H]
        y = node("Transpose", [y], perm=[0, 2, 1, 3])
        x = node("Reshape", [y, const(np.array([0, 0, 2 * HIDDEN], np.int64))])
        width = 2 * HIDDEN
    x = node("Transpose", [x], perm=[1, 0, 2])
    for cin, cout in ((width, 128), (128, 128)):
        x = node("MatMul", [x, const(random((cin, cout), cin))])
        x = node("Add", [x, const(np.zeros(cout, np.float32))])
        x = node("LeakyRelu", [x], alpha=0.01)
    x = node("MatMul", [x, const(random((128, CLASSES), 128))])
    # Classes 1 and 2 (one speaker each) lead; the weights pick between them.
    bias = np.array([-4, 2, 2, -4, -4, -4, -4], np.float32)
    x = node("Add", [x, const(bias)])
    nodes.append(helper.make_node("LogSoftmax", [x], ["out"], axis=-1))
    graph = helper.make_graph(
        nodes, "bench_segmentation",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, ["batch", 1, 160000])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, ["batch", 589, CLASSES])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    inferred = onnx.shape_inference.infer_shapes(model, strict_mode=True)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".part"
    onnx.save(inferred if inferred else model, tmp)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
