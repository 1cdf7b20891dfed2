#!/usr/bin/python3
"""Writes the small ONNX models that the ort package's tests run.

Usage: make_ort_fixtures.py OUTDIR

  two_in.onnx   inputs a (float [2]) and b (int64 [2]); outputs, in order:
                f = a (float), i64 = b (int64), i32 = int32(b), flag = a > 0 (bool),
                total = sum(a) (a float scalar), empty = a float [0, 3] tensor
  identity_i64.onnx  one int64 input of rank 1, returned as it is
  identity_f32.onnx  one float input of rank 1, returned as it is

opset 13, IR version 8: what ONNX Runtime 1.12 and later load.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(model, outdir, name):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(outdir, name))


def opset():
    return [helper.make_opsetid("", 13)]


def two_in():
    nodes = [
        helper.make_node("Identity", ["a"], ["f"]),
        helper.make_node("Identity", ["b"], ["i64"]),
        helper.make_node("Cast", ["b"], ["i32"], to=TensorProto.INT32),
        helper.make_node("Constant", [], ["zero"], value=numpy_helper.from_array(
            np.zeros([1], np.float32))),
        helper.make_node("Greater", ["a", "zero"], ["flag"]),
        helper.make_node("ReduceSum", ["a"], ["total"], keepdims=0),
        helper.make_node("Constant", [], ["empty"], value=numpy_helper.from_array(
            np.zeros([0, 3], np.float32))),
    ]
    graph = helper.make_graph(
        nodes, "two_in",
        [helper.make_tensor_value_info("a", TensorProto.FLOAT, [2]),
         helper.make_tensor_value_info("b", TensorProto.INT64, [2])],
        [helper.make_tensor_value_info("f", TensorProto.FLOAT, [2]),
         helper.make_tensor_value_info("i64", TensorProto.INT64, [2]),
         helper.make_tensor_value_info("i32", TensorProto.INT32, [2]),
         helper.make_tensor_value_info("flag", TensorProto.BOOL, [2]),
         helper.make_tensor_value_info("total", TensorProto.FLOAT, []),
         helper.make_tensor_value_info("empty", TensorProto.FLOAT, [0, 3])])
    return helper.make_model(graph, opset_imports=opset())


def identity(elem, name):
    graph = helper.make_graph(
        [helper.make_node("Identity", ["x"], ["y"])], name,
        [helper.make_tensor_value_info("x", elem, ["n"])],
        [helper.make_tensor_value_info("y", elem, ["n"])])
    return helper.make_model(graph, opset_imports=opset())


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    save(two_in(), outdir, "two_in.onnx")
    save(identity(TensorProto.INT64, "identity_i64"), outdir, "identity_i64.onnx")
    save(identity(TensorProto.FLOAT, "identity_f32"), outdir, "identity_f32.onnx")


if __name__ == "__main__":
    main()
