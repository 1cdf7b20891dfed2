#!/usr/bin/python3
"""Writes a speech package shaped like the real GigaAM v3 one, for benchmarks.

Usage: make_gigaam_bench.py OUTDIR [--blocks N]

The encoder is a Conformer of the real model's size and shape with random
weights, dynamically quantized to int8 the way ONNX Runtime's quantizer
writes it (DynamicQuantizeLinear, MatMulInteger, a float rescale):

  audio_signal [1, 64, T], length [1]
  -> subsampling x4: two 1-D convolutions, kernel 5, stride 2, 64 -> 768 -> 768
  -> 16 blocks of width 768: half-step FFN 768 -> 3072 -> 768, 16-head
     self-attention, convolution module (pointwise 768 -> 1536, GLU,
     depthwise kernel 5, folded batch norm, swish, pointwise 768 -> 768),
     half-step FFN, layer norm
  -> encoded [1, 768, T'] (channel 0 replaced by a clock that is 1 on every
     6th frame), encoded_len [1]

About 220 M weights, about 232 MB on disk. The prediction and joint
networks and the tokenizer are those of make_rnnt_fixtures.py's benchmark
package: the clock channel makes the joint emit a token on every 6th frame.
--blocks makes a smaller stand-in of the same block shape (for a quick look).
opset 17, IR version 8.
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_rnnt_fixtures as rnnt  # noqa: E402

D, FFN, HEADS, KERNEL, MELS = 768, 3072, 16, 5, 64
TMAX = 20000  # longest clock, in encoder frames (13 minutes)


class Graph:
    def __init__(self, rng):
        self.rng = rng
        self.nodes = []
        self.inits = []
        self.n = 0

    def name(self, base):
        self.n += 1
        return "%s_%d" % (base, self.n)

    def init(self, base, array):
        name = self.name(base)
        self.inits.append(numpy_helper.from_array(array, name))
        return name

    def op(self, op, inputs, base=None, outputs=1, **attrs):
        outs = [self.name(base or op.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    def scalar(self, value, dtype=np.float32):
        return self.init("c", np.array(value, dtype))

    def ints(self, values):
        return self.init("i", np.array(values, np.int64))

    def linear(self, x, n_in, n_out):
        """x [T, n_in] -> [T, n_out] through int8 weights, as dynamic quantization writes it."""
        w = self.init("w", self.rng.integers(-127, 128, [n_in, n_out], dtype=np.int8))
        w_zero = self.init("wz", np.array(0, np.int8))
        w_scale = 1.0 / (127.0 * math.sqrt(n_in) * 0.58)
        xq, xs, xz = self.op("DynamicQuantizeLinear", [x], "xq", outputs=3)
        acc = self.op("MatMulInteger", [xq, w, xz, w_zero], "acc")
        f = self.op("Cast", [acc], "accf", to=TensorProto.FLOAT)
        scale = self.op("Mul", [xs, self.scalar(w_scale)], "scale")
        out = self.op("Mul", [f, scale], "lin")
        return self.op("Add", [out, self.init("b", np.zeros([n_out], np.float32))], "lin_b")

    def norm(self, x):
        return self.op("LayerNormalization", [x, self.init("g", np.ones([D], np.float32)),
                                              self.init("beta", np.zeros([D], np.float32))],
                       "ln", axis=-1)

    def swish(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])], "swish")

    def ffn(self, x):
        h = self.swish(self.linear(self.norm(x), D, FFN))
        y = self.linear(h, FFN, D)
        return self.op("Add", [x, self.op("Mul", [y, self.scalar(0.5)])], "ffn")

    def attention(self, x):
        h = self.norm(x)
        dh = D // HEADS
        heads = []
        for _ in range(3):
            p = self.linear(h, D, D)
            p = self.op("Reshape", [p, self.ints([-1, HEADS, dh])])
            heads.append(self.op("Transpose", [p], perm=[1, 0, 2]))  # [H, T, dh]
        q, k, v = heads
        kt = self.op("Transpose", [k], perm=[0, 2, 1])
        scores = self.op("Mul", [self.op("MatMul", [q, kt]), self.scalar(1 / math.sqrt(dh))])
        att = self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v])
        att = self.op("Reshape", [self.op("Transpose", [att], perm=[1, 0, 2]), self.ints([-1, D])])
        return self.op("Add", [x, self.linear(att, D, D)], "mhsa")

    def conv_module(self, x):
        h = self.linear(self.norm(x), D, 2 * D)
        a, b = self.op("Split", [h, self.ints([D, D])], "glu", outputs=2, axis=1)
        g = self.op("Mul", [a, self.op("Sigmoid", [b])])
        c = self.op("Unsqueeze", [self.op("Transpose", [g], perm=[1, 0]), self.ints([0])])
        w = self.init("dw", (self.rng.standard_normal([D, 1, KERNEL]) / math.sqrt(KERNEL))
                      .astype(np.float32))
        c = self.op("Conv", [c, w], group=D, pads=[KERNEL // 2, KERNEL // 2])
        c = self.op("Add", [self.op("Mul", [c, self.init("bn_s", np.ones([D, 1], np.float32))]),
                            self.init("bn_b", np.zeros([D, 1], np.float32))])
        c = self.swish(c)
        c = self.op("Transpose", [self.op("Squeeze", [c, self.ints([0])])], perm=[1, 0])
        return self.op("Add", [x, self.linear(c, D, D)], "conv")

    def block(self, x):
        x = self.ffn(x)
        x = self.attention(x)
        x = self.conv_module(x)
        x = self.ffn(x)
        return self.norm(x)


def encoder(rng, blocks):
    g = Graph(rng)
    x = "audio_signal"
    n_in = MELS
    for _ in range(2):  # subsampling x4
        w = g.init("sub", (rng.standard_normal([D, n_in, KERNEL]) / math.sqrt(n_in * KERNEL))
                   .astype(np.float32))
        x = g.op("Relu", [g.op("Conv", [x, w], strides=[2], pads=[KERNEL // 2, KERNEL // 2])])
        n_in = D
    x = g.op("Transpose", [g.op("Squeeze", [x, g.ints([0])])], perm=[1, 0])  # [T', D]
    for _ in range(blocks):
        x = g.block(x)
    enc = g.op("Unsqueeze", [g.op("Transpose", [x], perm=[1, 0]), g.ints([0])])  # [1, D, T']
    pattern = np.zeros([1, 1, TMAX], np.float32)
    pattern[0, 0, ::6] = 1.0
    frames = g.op("Slice", [g.op("Shape", [enc]), g.ints([2]), g.ints([3])])
    clock = g.op("Slice", [g.init("pattern", pattern), g.ints([0]), frames, g.ints([2])])
    rest = g.op("Slice", [enc, g.ints([1]), g.ints([1 << 30]), g.ints([1])])
    g.nodes.append(helper.make_node("Concat", [clock, rest], ["encoded"], axis=1))
    # Each convolution: floor((L - 1) / 2) + 1 frames.
    length = "length"
    for _ in range(2):
        length = g.op("Add", [g.op("Div", [g.op("Sub", [length, g.ints([1])]), g.ints([2])]),
                              g.ints([1])])
    g.nodes.append(helper.make_node("Identity", [length], ["encoded_len"]))
    graph = helper.make_graph(
        g.nodes, "gigaam_shaped_encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, MELS, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("encoded", TensorProto.FLOAT, [1, D, "t"]),
         helper.make_tensor_value_info("encoded_len", TensorProto.INT64, [1])],
        initializer=g.inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    return m


def main():
    outdir = sys.argv[1]
    blocks = int(sys.argv[sys.argv.index("--blocks") + 1]) if "--blocks" in sys.argv else 16
    rng = np.random.default_rng(3)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "v3_e2e_rnnt.yaml"), "w") as f:
        f.write(rnnt.YAML.replace("pred_hidden: 4", "pred_hidden: 320"))
    enc = encoder(rng, blocks)
    onnx.checker.check_model(enc)
    onnx.save(enc, os.path.join(outdir, "v3_e2e_rnnt_encoder.onnx"))
    rnnt.save(rnnt.bench_decoder(rng), os.path.join(outdir, "v3_e2e_rnnt_decoder.onnx"))
    rnnt.save(rnnt.bench_joint(rng, d=D), os.path.join(outdir, "v3_e2e_rnnt_joint.onnx"))
    out = bytearray()
    for i in range(1024):
        out += rnnt.field(1, 2, rnnt.field(1, 2, ("\u2581t%d" % i).encode()))
    with open(os.path.join(outdir, "v3_e2e_rnnt_tokenizer.model"), "wb") as f:
        f.write(bytes(out))


if __name__ == "__main__":
    main()
