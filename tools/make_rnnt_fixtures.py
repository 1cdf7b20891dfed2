#!/usr/bin/python3
"""Writes a tiny transducer model package and its broken twins for the tests.

Usage: make_rnnt_fixtures.py OUTDIR
       make_rnnt_fixtures.py --bench OUTDIR

OUTDIR/tiny/ holds the five package files. The networks keep the real tensor
contract with D = 8, H = 4, one layer and five pieces; their numbers are
chosen so the text is known: 1 s of any audio reads "Привет мир".

  encoder  audio_signal [1, 64, T], length [1] -> encoded [1, 8, T'] (a slice
           of a fixed table, T' = length, at most 120), encoded_len = length
  decoder  targets [1, 1], h [1, 1, 4], c [1, 1, 4] -> g = E[token] as
           [1, 4, 1], h' = h + 1, c' = c
  joint    enc [1, 8, 1], pred [1, 4, 1] -> logits [6, 1] = Wf·f + Wg·g

Frames 10, 30 and 50 of the table ask for tokens 0, 1 and 2; every other
frame for the blank. Wg lowers the score of the token just emitted, so a
frame emits its token once.

OUTDIR/broken/ holds networks that bend or break the contract:
encoder_i32.onnx (an int32 length), encoder_short_len.onnx (length 20),
encoder_f32_len.onnx (a float length 20), encoder_one_output.onnx, encoder_rank2.onnx,
decoder_two_outputs.onnx, decoder_wide_h.onnx (h' twice as wide).
With --bench, OUTDIR/bench/ holds a package of about the real model's
compute: the encoder subsamples by 4 to D = 768 and runs a Loop of 50
residual blocks 768 -> 3072 -> 768 (one set of weights, so the file stays
near 20 MB); the prediction network is an LSTM with H = 320 over 1025
tokens; the joint maps 768 + 320 -> 320 -> 1025. Channel 0 of the encoder's
output is a fixed pattern that drops the blank's score on every 18th frame,
so about four tokens per second come out of any audio.
opset 13, IR version 8.
"""
import math
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

D, H, N, V, TMAX = 8, 4, 1, 5, 120
PIECES = ["\u2581При", "вет", "\u2581мир", "\u2581как", "\u2581дела"]
SCRIPT = {10: 0, 30: 1, 50: 2}
YAML = """model:
  preprocessor:
    sample_rate: 16000
    features: 64
    n_fft: 320
    win_length: 320
    hop_length: 160
    center: false
  head:
    pred_hidden: 4
    pred_rnn_layers: 1
"""


def save(model, path):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name))


def model(nodes, name, inputs, outputs):
    graph = helper.make_graph(nodes, name, inputs, outputs)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])


def encoder(variant=""):
    table = np.zeros([1, D, TMAX], np.float32)
    table[0, V, :] = 13.0  # the blank's score
    for t, k in SCRIPT.items():
        table[0, k, t] = 20.0
    nodes = [
        const("table", table),
        const("starts", np.array([0], np.int64)),
        const("axes", np.array([2], np.int64)),
        helper.make_node("Slice", ["table", "starts", "length", "axes"], ["sliced"]),
    ]
    enc_type = [1, D, "t"]
    if variant == "rank2":
        nodes.append(const("squeeze_axes", np.array([0], np.int64)))
        nodes.append(helper.make_node("Squeeze", ["sliced", "squeeze_axes"], ["encoded"]))
        enc_type = [D, "t"]
    else:
        nodes.append(helper.make_node("Identity", ["sliced"], ["encoded"]))
    outputs = [helper.make_tensor_value_info("encoded", TensorProto.FLOAT, enc_type)]
    if variant == "i32":
        nodes.append(helper.make_node("Cast", ["length"], ["encoded_len"], to=TensorProto.INT32))
        outputs.append(helper.make_tensor_value_info("encoded_len", TensorProto.INT32, [1]))
    elif variant == "short_len":  # says 20 frames: only the first token is decoded
        nodes.append(const("encoded_len", np.array([20], np.int64)))
        outputs.append(helper.make_tensor_value_info("encoded_len", TensorProto.INT64, [1]))
    elif variant == "f32_len":  # a float length is not read: every frame is decoded
        nodes.append(const("encoded_len", np.array([20], np.float32)))
        outputs.append(helper.make_tensor_value_info("encoded_len", TensorProto.FLOAT, [1]))
    elif variant != "one_output":
        nodes.append(helper.make_node("Identity", ["length"], ["encoded_len"]))
        outputs.append(helper.make_tensor_value_info("encoded_len", TensorProto.INT64, [1]))
    inputs = [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 64, "T"]),
              helper.make_tensor_value_info("length", TensorProto.INT64, [1])]
    return model(nodes, "encoder", inputs, outputs)


def angles():
    return [2 * math.pi * j / V for j in range(V)]


def decoder(variant=""):
    emb = np.zeros([V + 1, H], np.float32)
    for j, a in enumerate(angles()):
        emb[j, 0], emb[j, 1] = math.cos(a), math.sin(a)
    nodes = [
        const("E", emb),
        const("one", np.ones([1], np.float32)),
        const("g_shape", np.array([1, H, 1], np.int64)),
        helper.make_node("Gather", ["E", "targets"], ["rows"], axis=0),
        helper.make_node("Reshape", ["rows", "g_shape"], ["g"]),
        helper.make_node("Identity", ["c"], ["c_out"]),
    ]
    h_width = H
    if variant == "wide_h":
        nodes.append(helper.make_node("Concat", ["h", "h"], ["h_out"], axis=2))
        h_width = 2 * H
    else:
        nodes.append(helper.make_node("Add", ["h", "one"], ["h_out"]))
    outputs = [helper.make_tensor_value_info("g", TensorProto.FLOAT, [1, H, 1]),
               helper.make_tensor_value_info("h_out", TensorProto.FLOAT, [N, 1, h_width])]
    if variant != "two_outputs":
        outputs.append(helper.make_tensor_value_info("c_out", TensorProto.FLOAT, [N, 1, H]))
    inputs = [helper.make_tensor_value_info("targets", TensorProto.INT64, [1, 1]),
              helper.make_tensor_value_info("h", TensorProto.FLOAT, [N, 1, H]),
              helper.make_tensor_value_info("c", TensorProto.FLOAT, [N, 1, H])]
    return model(nodes, "decoder", inputs, outputs)


def joint():
    wf = np.zeros([V + 1, D], np.float32)
    for k in range(V + 1):
        wf[k, k] = 1.0
    wg = np.zeros([V + 1, H], np.float32)
    for k, a in enumerate(angles()):
        wg[k, 0], wg[k, 1] = -10 * math.cos(a), -10 * math.sin(a)
    nodes = [
        const("Wf", wf), const("Wg", wg),
        const("f_shape", np.array([D, 1], np.int64)),
        const("g_shape", np.array([H, 1], np.int64)),
        helper.make_node("Reshape", ["enc", "f_shape"], ["f"]),
        helper.make_node("Reshape", ["pred", "g_shape"], ["g"]),
        helper.make_node("MatMul", ["Wf", "f"], ["from_f"]),
        helper.make_node("MatMul", ["Wg", "g"], ["from_g"]),
        helper.make_node("Add", ["from_f", "from_g"], ["logits"]),
    ]
    inputs = [helper.make_tensor_value_info("enc", TensorProto.FLOAT, [1, D, 1]),
              helper.make_tensor_value_info("pred", TensorProto.FLOAT, [1, H, 1])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [V + 1, 1])]
    return model(nodes, "joint", inputs, outputs)


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(number, wire, payload):
    key = varint(number << 3 | wire)
    if wire == 2:
        return key + varint(len(payload)) + payload
    return key + payload


def tokenizer():
    """A SentencePiece ModelProto: pieces (field 1: text, score, type) and a
    trainer spec (field 2) that the reader skips."""
    out = bytearray()
    for i, p in enumerate(PIECES):
        entry = field(1, 2, p.encode()) + field(2, 5, struct.pack("<f", -float(i))) + \
            field(3, 0, varint(1))
        out += field(1, 2, entry)
    out += field(2, 2, field(1, 2, b"tiny"))
    return bytes(out)


def bench_encoder(rng, blocks=50, d=768, inner=3072, tmax=1000):
    w = lambda *shape: (rng.standard_normal(shape) / math.sqrt(shape[-2] if len(shape) > 1
                                                             else 1)).astype(np.float32)
    conv = (rng.standard_normal([d, 64, 4]) * 0.01).astype(np.float32)
    pattern = np.zeros([1, 1, tmax], np.float32)
    pattern[0, 0, ::18] = 1.0
    body = helper.make_graph(
        [helper.make_node("MatMul", ["x_in", "W1"], ["h"]),
         helper.make_node("Relu", ["h"], ["r"]),
         helper.make_node("MatMul", ["r", "W2"], ["y"]),
         helper.make_node("Add", ["x_in", "y"], ["x_out"]),
         helper.make_node("Identity", ["cond_in"], ["cond_out"])],
        "block",
        [helper.make_tensor_value_info("i", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("x_in", TensorProto.FLOAT, ["t", d])],
        [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("x_out", TensorProto.FLOAT, ["t", d])])
    nodes = [
        const("conv_w", conv),
        const("W1", w(d, inner) * 0.05),
        const("W2", w(inner, d) * 0.05),
        const("pattern", pattern),
        const("trips", np.array(blocks, np.int64)),
        const("cond", np.array(True)),
        const("zero", np.array([0], np.int64)),
        const("one", np.array([1], np.int64)),
        const("two", np.array([2], np.int64)),
        const("three", np.array([3], np.int64)),
        const("big", np.array([1 << 30], np.int64)),
        const("four", np.array([4], np.int64)),
        helper.make_node("Conv", ["audio_signal", "conv_w"], ["sub"], strides=[4]),
        helper.make_node("Squeeze", ["sub", "zero"], ["sub2"]),
        helper.make_node("Transpose", ["sub2"], ["x0"], perm=[1, 0]),
        helper.make_node("Loop", ["trips", "cond", "x0"], ["x"], body=body),
        helper.make_node("Transpose", ["x"], ["xt"], perm=[1, 0]),
        helper.make_node("Unsqueeze", ["xt", "zero"], ["enc"]),
        helper.make_node("Shape", ["enc"], ["enc_shape"]),
        helper.make_node("Slice", ["enc_shape", "two", "three"], ["frames"]),
        helper.make_node("Slice", ["pattern", "zero", "frames", "two"], ["clock"]),
        helper.make_node("Slice", ["enc", "one", "big", "one"], ["rest"]),
        helper.make_node("Concat", ["clock", "rest"], ["encoded"], axis=1),
        helper.make_node("Sub", ["length", "four"], ["l4"]),
        helper.make_node("Div", ["l4", "four"], ["l5"]),
        helper.make_node("Add", ["l5", "one"], ["encoded_len"]),
    ]
    inputs = [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 64, "T"]),
              helper.make_tensor_value_info("length", TensorProto.INT64, [1])]
    outputs = [helper.make_tensor_value_info("encoded", TensorProto.FLOAT, [1, d, "t"]),
               helper.make_tensor_value_info("encoded_len", TensorProto.INT64, [1])]
    return model(nodes, "bench_encoder", inputs, outputs)


def bench_decoder(rng, h=320, vocab=1025):
    emb = (rng.standard_normal([vocab, h]) * 0.1).astype(np.float32)
    wx = (rng.standard_normal([1, 4 * h, h]) / math.sqrt(h)).astype(np.float32)
    wr = (rng.standard_normal([1, 4 * h, h]) / math.sqrt(h)).astype(np.float32)
    b = np.zeros([1, 8 * h], np.float32)
    nodes = [
        const("E", emb), const("Wx", wx), const("Wr", wr), const("B", b),
        const("g_shape", np.array([1, h, 1], np.int64)),
        helper.make_node("Gather", ["E", "targets"], ["x"], axis=0),  # [1, 1, h]
        helper.make_node("LSTM", ["x", "Wx", "Wr", "B", "", "h", "c"], ["y", "h_out", "c_out"],
                         hidden_size=h),
        helper.make_node("Reshape", ["h_out", "g_shape"], ["g"]),
    ]
    inputs = [helper.make_tensor_value_info("targets", TensorProto.INT64, [1, 1]),
              helper.make_tensor_value_info("h", TensorProto.FLOAT, [1, 1, h]),
              helper.make_tensor_value_info("c", TensorProto.FLOAT, [1, 1, h])]
    outputs = [helper.make_tensor_value_info("g", TensorProto.FLOAT, [1, h, 1]),
               helper.make_tensor_value_info("h_out", TensorProto.FLOAT, [1, 1, h]),
               helper.make_tensor_value_info("c_out", TensorProto.FLOAT, [1, 1, h])]
    return model(nodes, "bench_decoder", inputs, outputs)


def bench_joint(rng, d=768, h=320, inner=320, vocab=1025):
    wf = (rng.standard_normal([d, inner]) / math.sqrt(d)).astype(np.float32)
    wg = (rng.standard_normal([h, inner]) / math.sqrt(h)).astype(np.float32)
    wo = (rng.standard_normal([inner, vocab]) / math.sqrt(inner)).astype(np.float32)
    bias = np.zeros([vocab], np.float32)
    bias[vocab - 1] = 10.0  # the blank wins unless the clock channel drops it
    blank = np.zeros([1, vocab], np.float32)
    blank[0, vocab - 1] = -20.0
    nodes = [
        const("Wf", wf), const("Wg", wg), const("Wo", wo), const("bias", bias),
        const("blank", blank),
        const("f_shape", np.array([1, d], np.int64)),
        const("g_shape", np.array([1, h], np.int64)),
        const("zero", np.array([0], np.int64)),
        const("one", np.array([1], np.int64)),
        helper.make_node("Reshape", ["enc", "f_shape"], ["f"]),
        helper.make_node("Reshape", ["pred", "g_shape"], ["g"]),
        helper.make_node("MatMul", ["f", "Wf"], ["a"]),
        helper.make_node("MatMul", ["g", "Wg"], ["b"]),
        helper.make_node("Add", ["a", "b"], ["ab"]),
        helper.make_node("Relu", ["ab"], ["r"]),
        helper.make_node("MatMul", ["r", "Wo"], ["o"]),
        helper.make_node("Add", ["o", "bias"], ["ob"]),
        helper.make_node("Slice", ["f", "zero", "one", "one"], ["clock"]),  # [1, 1]
        helper.make_node("MatMul", ["clock", "blank"], ["drop"]),
        helper.make_node("Add", ["ob", "drop"], ["logits"]),
    ]
    inputs = [helper.make_tensor_value_info("enc", TensorProto.FLOAT, [1, d, 1]),
              helper.make_tensor_value_info("pred", TensorProto.FLOAT, [1, h, 1])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, vocab])]
    return model(nodes, "bench_joint", inputs, outputs)


def bench_package(outdir):
    rng = np.random.default_rng(42)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "v3_e2e_rnnt.yaml"), "w") as f:
        f.write(YAML.replace("pred_hidden: 4", "pred_hidden: 320"))
    save(bench_encoder(rng), os.path.join(outdir, "v3_e2e_rnnt_encoder.onnx"))
    save(bench_decoder(rng), os.path.join(outdir, "v3_e2e_rnnt_decoder.onnx"))
    save(bench_joint(rng), os.path.join(outdir, "v3_e2e_rnnt_joint.onnx"))
    out = bytearray()
    for i in range(1024):
        out += field(1, 2, field(1, 2, ("\u2581t%d" % i).encode()))
    with open(os.path.join(outdir, "v3_e2e_rnnt_tokenizer.model"), "wb") as f:
        f.write(bytes(out))


def main():
    if sys.argv[1] == "--bench":
        bench_package(os.path.join(sys.argv[2], "bench"))
        return
    outdir = sys.argv[1]
    tiny = os.path.join(outdir, "tiny")
    broken = os.path.join(outdir, "broken")
    os.makedirs(tiny, exist_ok=True)
    os.makedirs(broken, exist_ok=True)
    with open(os.path.join(tiny, "v3_e2e_rnnt.yaml"), "w") as f:
        f.write(YAML)
    save(encoder(), os.path.join(tiny, "v3_e2e_rnnt_encoder.onnx"))
    save(decoder(), os.path.join(tiny, "v3_e2e_rnnt_decoder.onnx"))
    save(joint(), os.path.join(tiny, "v3_e2e_rnnt_joint.onnx"))
    with open(os.path.join(tiny, "v3_e2e_rnnt_tokenizer.model"), "wb") as f:
        f.write(tokenizer())
    for v in ["i32", "short_len", "f32_len", "one_output", "rank2"]:
        save(encoder(v), os.path.join(broken, "encoder_%s.onnx" % v))
    for v in ["two_outputs", "wide_h"]:
        save(decoder(v), os.path.join(broken, "decoder_%s.onnx" % v))


if __name__ == "__main__":
    main()
