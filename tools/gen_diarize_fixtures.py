#!/usr/bin/python3
"""Writes the speaker-diarization test fixtures into the folder given.

    npy/      single arrays written by numpy (and a few hand-made headers)
    npz/      archives: stored, deflated, mixed entries, one bad entry, not a zip,
              one entry past the size cap
    model/    the three array files of a diarization package, random but
              well-formed (embedding_head.npz, plda.npz, xvec_transform.npz)
    vbx_*.npz inputs and outputs of VBx computed here with plain numpy
    tone/     a whole stand-in package: a segmenter that hears two tones (A at
              355.6 Hz is local speaker 0, B at 2133.3 Hz local speaker 1, both
              together class 4), a trunk that tiles its features, a head that
              reads the deviation of each mel band, and an identity PLDA
    nets/     trunk variants: T' = 589, a 3-D output, a short output, a batch
              fixed at 16, no time steps (T' = 0); a segmenter with 588 frames
    full/     whole speaker networks for the split into trunk and head: a small
              ResNet with the statistics-pooling tail and a Gemm (transB 1),
              its MatMul + Add, transB 0, extra-output and centred twins, the tone trunk with that tail
              (opset 18), and networks the split must refuse: a head of 128,
              pooling of a 3-D tensor, a Relu after the pooling, statistics
              mixed with the features, no pooling at all

    --bench FILE writes a ResNet of the real speaker network's size (26.5 MB).

Run by the build with Debian's numpy: /usr/bin/python3 gen_diarize_fixtures.py DIR
"""
import io
import os
import sys
import warnings
import zipfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def hand_made_npy(descr, fortran, shape_text, data=b""):
    """A version-1 .npy with exactly this header text."""
    header = "{'descr': '%s', 'fortran_order': %s, 'shape': %s, }" % (
        descr, "True" if fortran else "False", shape_text)
    pad = 64 - (10 + len(header) + 1) % 64
    header = header + " " * (pad % 64) + "\n"
    raw = header.encode("latin1")
    return b"\x93NUMPY\x01\x00" + len(raw).to_bytes(2, "little") + raw + data


def npy_bytes(array, version):
    buf = io.BytesIO()
    np.lib.format.write_array(buf, array, version=version)
    return buf.getvalue()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def arrays(out):
    npy = os.path.join(out, "npy")
    write(os.path.join(npy, "f4_v1.npy"),
          npy_bytes(np.arange(6, dtype="<f4").reshape(2, 3) * 0.5 - 1, (1, 0)))
    write(os.path.join(npy, "f8_v2.npy"),
          npy_bytes(np.arange(6, dtype="<f8").reshape(3, 2) / 4, (2, 0)))
    write(os.path.join(npy, "i8.npy"), npy_bytes(np.arange(3, dtype="<i8"), (1, 0)))
    write(os.path.join(npy, "be_f4.npy"),
          npy_bytes(np.array([1.5, -2.0, 3.25], dtype=">f4"), (1, 0)))
    write(os.path.join(npy, "fortran34.npy"),
          npy_bytes(np.asfortranarray(np.arange(12, dtype="<f4").reshape(3, 4)), (1, 0)))
    write(os.path.join(npy, "fortran12.npy"),
          hand_made_npy("<f4", True, "(12,)", np.arange(12, dtype="<f4").tobytes()))
    write(os.path.join(npy, "scalar.npy"), npy_bytes(np.array(2.5, dtype="<f8"), (1, 0)))
    write(os.path.join(npy, "empty.npy"), npy_bytes(np.zeros((0,), dtype="<f4"), (1, 0)))
    write(os.path.join(npy, "huge.npy"),
          hand_made_npy("<f8", False, "(4294967296, 4294967296, 16)", b"\0" * 64))
    write(os.path.join(npy, "bad_shape.npy"), hand_made_npy("<f4", False, "(2, x)", b"\0" * 8))

    npz = os.path.join(out, "npz")
    os.makedirs(npz, exist_ok=True)
    np.savez(os.path.join(npz, "stored.npz"),
             v=np.arange(8, dtype="<f8") + 0.25, w=np.ones((2, 2), dtype="<f4"))
    np.savez_compressed(os.path.join(npz, "deflated.npz"),
                        x=np.linspace(-1, 1, 1000).astype("<f4").reshape(10, 100))
    np.savez(os.path.join(npz, "bad_entry.npz"), ids=np.arange(3, dtype="<i8"))
    warnings.simplefilter("ignore", UserWarning)  # the duplicate entry is the point
    with zipfile.ZipFile(os.path.join(npz, "mixed.npz"), "w") as z:
        z.writestr("dup.npy", npy_bytes(np.array([1.0]), (1, 0)))
        z.writestr("notes.txt", b"not an array")
        z.writestr("dup.npy", npy_bytes(np.array([2.0]), (1, 0)))
    write(os.path.join(npz, "notzip.npz"), b"this is not a zip archive at all")
    # One entry of 257 MiB of zeros, deflated to a few hundred KiB.
    with zipfile.ZipFile(os.path.join(npz, "big.npz"), "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("big.npy", "w", force_zip64=True) as f:
            count = (257 << 20) // 8
            f.write(hand_made_npy("<f8", False, "(%d,)" % count))
            block = bytes(1 << 20)
            for _ in range(257):
                f.write(block)


def model(out, rng):
    folder = os.path.join(out, "model")
    os.makedirs(folder, exist_ok=True)
    np.savez(os.path.join(folder, "embedding_head.npz"),
             weight=(rng.standard_normal((256, 5120)) * 0.01).astype("<f4"),
             bias=(rng.standard_normal(256) * 0.1).astype("<f4"))
    k = 128
    q, _ = np.linalg.qr(rng.standard_normal((k, k)))
    tr = q * rng.uniform(0.5, 2.0, k)[:, None]
    np.savez_compressed(os.path.join(folder, "plda.npz"),
                        mu=rng.standard_normal(k) * 0.1,
                        tr=tr,
                        psi=np.sort(rng.uniform(0.1, 50.0, k))[::-1].copy())
    np.savez(os.path.join(folder, "xvec_transform.npz"),
             mean1=(rng.standard_normal(256) * 0.1).astype("<f4"),
             mean2=(rng.standard_normal(k) * 0.1).astype("<f4"),
             lda=(rng.standard_normal((256, k)) / 16).astype("<f4"))


def vb_inference(x, phi, gamma, fa, fb, tol, max_iters):
    """VBx without a transition model, written in whole-array numpy."""
    d = x.shape[1]
    gamma = gamma.copy()
    pi = gamma.sum(0)
    pi = pi / pi.sum()
    rho = x * np.sqrt(np.maximum(phi, 0))
    g = -0.5 * (np.sum(x ** 2, axis=1) + d * np.log(2 * np.pi))
    prev = None
    for i in range(max_iters):
        s = gamma.sum(0)
        inv_l = 1.0 / (fa / fb * np.outer(s, phi) + 1)
        alpha = fa / fb * inv_l * (gamma.T @ rho)
        ll = fa * (rho @ alpha.T - 0.5 * ((inv_l + alpha ** 2) @ phi) + g[:, None]) \
            + np.log(pi + 1e-8)
        m = ll.max(axis=1, keepdims=True)
        z = m + np.log(np.exp(ll - m).sum(axis=1, keepdims=True))
        gamma = np.exp(ll - z)
        bound = z.sum()
        pi = gamma.sum(0)
        pi = pi / pi.sum()
        bound += 0.5 * fb * np.sum(np.log(inv_l) - inv_l - alpha ** 2 + 1)
        if i > 0 and bound - prev < tol:
            break
        prev = bound
    return gamma, pi


def vbx(out, rng, name, fa, fb):
    n, d, speakers, k = 90, 16, 3, 5
    centres = rng.standard_normal((speakers, d)) * 3
    truth = rng.integers(0, speakers, n)
    x = centres[truth] + rng.standard_normal((n, d))
    phi = np.sort(rng.uniform(0.5, 20.0, d))[::-1].copy()
    labels = np.where(rng.uniform(size=n) < 0.2, rng.integers(0, k, n), truth)
    labels[:k] = np.arange(k)
    start = np.zeros((n, k))
    start[np.arange(n), labels] = 7.0
    start = np.exp(start - start.max(1, keepdims=True))
    start /= start.sum(1, keepdims=True)
    gamma, pi = vb_inference(x, phi, start, fa, fb, 1e-4, 20)
    np.savez(os.path.join(out, name), x=x, phi=phi, labels=labels.astype("<f8"),
             fa=np.array(fa), fb=np.array(fb), gamma=gamma, pi=pi)


TONE_A = 6 * 16000 / 270   # whole cycles in one 270-sample frame
TONE_B = 36 * 16000 / 270


def save_onnx(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array))


def segmenter(path, frames=589):
    """Conv1d with cos/sin kernels of both tones: per frame the energy of A and B."""
    n = np.arange(270)
    kernels = np.stack([np.cos(2 * np.pi * TONE_A * n / 16000), np.sin(2 * np.pi * TONE_A * n / 16000),
                        np.cos(2 * np.pi * TONE_B * n / 16000), np.sin(2 * np.pi * TONE_B * n / 16000)])
    kernels = (kernels / 135).astype(np.float32)[:, None, :]
    pair = np.array([[1, 1, 0, 0], [0, 0, 1, 1]], np.float32)[:, :, None]
    # Scores from (eA, eB, min): none 1e-3, A, B, -, 2 min (both), -, -.
    mix = np.zeros((7, 3, 1), np.float32)
    mix[1, 0, 0] = mix[2, 1, 0] = 1
    mix[4, 2, 0] = 2
    bias = np.array([1e-3, 0, 0, -1e3, 0, -1e3, -1e3], np.float32)
    nodes = [
        const("k", kernels), const("pair", pair), const("mix", mix), const("bias", bias),
        const("start", np.array([0], np.int64)), const("end", np.array([frames], np.int64)),
        const("axis", np.array([2], np.int64)),
        helper.make_node("Conv", ["audio", "k"], ["c"], strides=[270]),
        helper.make_node("Slice", ["c", "start", "end", "axis"], ["cs"]),
        helper.make_node("Mul", ["cs", "cs"], ["sq"]),
        helper.make_node("Conv", ["sq", "pair"], ["e"]),
        helper.make_node("ReduceMin", ["e"], ["m"], axes=[1], keepdims=1),
        helper.make_node("Concat", ["e", "m"], ["em"], axis=1),
        helper.make_node("Conv", ["em", "mix", "bias"], ["s"]),
        helper.make_node("Transpose", ["s"], ["scores"], perm=[0, 2, 1]),
    ]
    graph = helper.make_graph(
        nodes, "tone_segmenter",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["batch", 1, 160000])],
        [helper.make_tensor_value_info("scores", TensorProto.FLOAT, ["batch", frames, 7])])
    save_onnx(graph, path)


def trunk_nodes(kind="tile"):
    """[B, F, 80] features -> "out" [B, 256, 10, F]: the bands tiled 32 times.
    Returns the nodes and the output's rank."""
    nodes = [helper.make_node("Transpose", ["feats"], ["t"], perm=[0, 2, 1])]
    last = "t"
    if kind == "589":
        nodes += [const("start", np.array([0], np.int64)), const("end", np.array([589], np.int64)),
                  const("axis", np.array([2], np.int64)),
                  helper.make_node("Slice", ["t", "start", "end", "axis"], ["t589"])]
        last = "t589"
    nodes += [const("reps", np.array([1, 32, 1], np.int64)),
              helper.make_node("Tile", [last, "reps"], ["tiled"])]
    last = "tiled"
    if kind == "short":
        nodes += [const("cstart", np.array([0], np.int64)), const("cend", np.array([2550], np.int64)),
                  const("caxis", np.array([1], np.int64)),
                  helper.make_node("Slice", ["tiled", "cstart", "cend", "caxis"], ["cut"])]
        last = "cut"
    shape = {"3d": [0, 2560, -1], "short": [0, 255, 10, -1]}.get(kind, [0, 256, 10, -1])
    nodes += [const("shape", np.array(shape, np.int64)),
              helper.make_node("Reshape", [last, "shape"], ["out" if kind != "t0" else "full"])]
    if kind == "t0":
        nodes += [const("tstart", np.array([0], np.int64)), const("tend", np.array([0], np.int64)),
                  const("taxis", np.array([3], np.int64)),
                  helper.make_node("Slice", ["full", "tstart", "tend", "taxis"], ["out"])]
    return nodes, len(shape)


def feats_input(batch="batch"):
    return helper.make_tensor_value_info("feats", TensorProto.FLOAT, [batch, "frames", 80])


def trunk(path, kind="tile", batch="batch"):
    nodes, rank = trunk_nodes(kind)
    graph = helper.make_graph(
        nodes, "tile_trunk", [feats_input(batch)],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT,
                                       ["d%d" % i for i in range(rank)])])
    save_onnx(graph, path)


# The mel bands around the two tones.
TONE_BANDS = np.r_[6:17, 38:51]


def tone_head():
    """Embedding k = deviation of mel band k, for the bands around the two
    tones only, so that the two voices give nearly orthogonal embeddings."""
    weight = np.zeros((256, 5120), np.float32)
    weight[TONE_BANDS, 2560 + TONE_BANDS] = 1
    return weight


def tone_package(out):
    folder = os.path.join(out, "tone")
    os.makedirs(folder, exist_ok=True)
    segmenter(os.path.join(folder, "segmentation.onnx"))
    trunk(os.path.join(folder, "embedding.onnx"))
    np.savez(os.path.join(folder, "embedding_head.npz"), weight=tone_head(),
             bias=np.zeros(256, np.float32))
    k = 128
    # Between-speaker variance only where the head puts something: a speaker
    # then costs VBx little beyond what those dimensions explain.
    psi = np.full(k, 1e-4)
    psi[TONE_BANDS] = 20
    np.savez(os.path.join(folder, "plda.npz"), mu=np.zeros(k), tr=np.eye(k), psi=psi)
    np.savez(os.path.join(folder, "xvec_transform.npz"), mean1=np.zeros(256, np.float32),
             mean2=np.zeros(k, np.float32), lda=np.eye(256, k, dtype=np.float32))
    nets = os.path.join(out, "nets")
    os.makedirs(nets, exist_ok=True)
    trunk(os.path.join(nets, "embedding_589.onnx"), "589")
    trunk(os.path.join(nets, "embedding_3d.onnx"), "3d")
    trunk(os.path.join(nets, "embedding_short.onnx"), "short")
    trunk(os.path.join(nets, "embedding_b16.onnx"), batch=16)
    trunk(os.path.join(nets, "embedding_t0.onnx"), "t0")
    segmenter(os.path.join(nets, "segmentation_588.onnx"), frames=588)


def resnet_nodes(rng, blocks, channels):
    """A small ResNet over [B, F, 80] features -> "frames" [B, 256, 10, F'],
    F' = (F - 1) // 8 + 1: a stem convolution, residual blocks of two, and a
    stride-8 convolution to 256 channels. Returns nodes and initializers."""
    inits = []

    def conv(name, x, cin, cout, stride=1):
        w = rng.standard_normal((cout, cin, 3, 3)) * np.sqrt(2 / (cin * 9))
        inits.extend([numpy_helper.from_array(w.astype(np.float32), name + ".weight"),
                      numpy_helper.from_array((rng.standard_normal(cout) * 0.1).astype(np.float32),
                                              name + ".bias")])
        return helper.make_node("Conv", [x, name + ".weight", name + ".bias"], [name],
                                pads=[1, 1, 1, 1], strides=[stride, stride])

    nodes = [helper.make_node("Transpose", ["feats"], ["bands_first"], perm=[0, 2, 1]),
             const("unsqueeze_axes", np.array([1], np.int64)),
             helper.make_node("Unsqueeze", ["bands_first", "unsqueeze_axes"], ["image"]),
             conv("stem", "image", 1, channels),
             helper.make_node("Relu", ["stem"], ["h0"])]
    for i in range(blocks):
        h, a, b = "h%d" % i, "block%d.conv1" % i, "block%d.conv2" % i
        nodes += [conv(a, h, channels, channels), helper.make_node("Relu", [a], [a + ".relu"]),
                  conv(b, a + ".relu", channels, channels),
                  helper.make_node("Add", [b, h], [b + ".sum"]),
                  helper.make_node("Relu", [b + ".sum"], ["h%d" % (i + 1)])]
    nodes += [conv("down", "h%d" % blocks, channels, 256, stride=8),
              helper.make_node("Relu", ["down"], ["frames"])]
    return nodes, inits


def pooling_tail(x, axes_input):
    """Statistics pooling as the exporter writes it: the mean and the unbiased
    deviation over the last axis of `x`, each flattened, concatenated into
    "stats". Opset 18 and later give the axes as an input. (Exports that add
    a small epsilon under the root differ from the diarizer's pooling by about
    its root on channels that never vary, so the stand-ins leave it out.)"""
    def mean(name, src, keepdims):
        if axes_input:
            return helper.make_node("ReduceMean", [src, "last_axis"], [name], keepdims=keepdims)
        return helper.make_node("ReduceMean", [src], [name], axes=[-1], keepdims=keepdims)

    nodes = [const("last_axis", np.array([-1], np.int64))] if axes_input else []
    return nodes + [
        mean("pool.mean", x, 0), mean("pool.mean_kept", x, 1),
        helper.make_node("Sub", [x, "pool.mean_kept"], ["pool.centred"]),
        helper.make_node("Mul", ["pool.centred", "pool.centred"], ["pool.squares"]),
        mean("pool.mean_square", "pool.squares", 0),
        helper.make_node("Shape", [x], ["pool.shape"]),
        const("pool.time_axis", np.array(3, np.int64)),
        helper.make_node("Gather", ["pool.shape", "pool.time_axis"], ["pool.n_int"]),
        helper.make_node("Cast", ["pool.n_int"], ["pool.n"], to=TensorProto.FLOAT),
        const("pool.one", np.array(1, np.float32)),
        helper.make_node("Sub", ["pool.n", "pool.one"], ["pool.n1"]),
        helper.make_node("Div", ["pool.n", "pool.n1"], ["pool.correction"]),
        helper.make_node("Mul", ["pool.mean_square", "pool.correction"], ["pool.var"]),
        helper.make_node("Sqrt", ["pool.var"], ["pool.std"]),
        helper.make_node("Flatten", ["pool.mean"], ["pool.mean_flat"], axis=1),
        helper.make_node("Flatten", ["pool.std"], ["pool.std_flat"], axis=1),
        helper.make_node("Concat", ["pool.mean_flat", "pool.std_flat"], ["stats"], axis=1),
    ]


def linear_head(kind, weight, bias, x="stats"):
    """The last layer from `x` to "embs" [B, outputs]: "gemm" (transB 1),
    "gemm_t" (transB 0, the weight stored transposed) or "matmul" (MatMul
    then Add)."""
    inits = [numpy_helper.from_array(bias, "seg_1.bias")]
    if kind == "gemm":
        inits.append(numpy_helper.from_array(weight, "seg_1.weight"))
        nodes = [helper.make_node("Gemm", [x, "seg_1.weight", "seg_1.bias"], ["embs"], transB=1)]
    elif kind == "gemm_t":
        inits.append(numpy_helper.from_array(np.ascontiguousarray(weight.T), "seg_1.weight"))
        nodes = [helper.make_node("Gemm", [x, "seg_1.weight", "seg_1.bias"], ["embs"])]
    else:
        inits.append(numpy_helper.from_array(np.ascontiguousarray(weight.T), "seg_1.weight"))
        nodes = [helper.make_node("MatMul", [x, "seg_1.weight"], ["seg_1.product"]),
                 helper.make_node("Add", ["seg_1.bias", "seg_1.product"], ["embs"])]
    return nodes, inits


def speaker_model(path, nodes, inits, opset=13, infer=True, outputs=()):
    graph = helper.make_graph(nodes, "speaker_resnet", [feats_input()],
                              list(outputs) + [helper.make_tensor_value_info(
                                  "embs", TensorProto.FLOAT, ["batch", "embedding"])],
                              initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                              producer_name="stand-in exporter")
    model.ir_version = 8
    helper.set_model_props(model, {"source": "speaker stand-in"})
    if infer:  # onnx here checks opsets up to 17 only
        onnx.checker.check_model(model)
        model = onnx.shape_inference.infer_shapes(model)
    onnx.save(model, path)


def resnet_model(path, rng, head, size=256, extra=None, blocks=1, channels=8):
    """The ResNet with the pooling tail and the head. `extra`: "output" adds
    a constant first output (as exports of a model that returns a pair do);
    "centred" subtracts a mean embedding from the head's result at opset 14
    (as the speaker toolkit's own export does); "3d" pools a Reshape of the
    frames to [B, 2560, F']; "relu" puts a Relu between the statistics and
    the head; "side" adds a mean of the features themselves to the
    statistics."""
    nodes, inits = resnet_nodes(rng, blocks, channels)
    x = "frames"
    if extra == "3d":
        inits.append(numpy_helper.from_array(np.array([0, 2560, -1], np.int64), "flat_shape"))
        nodes.append(helper.make_node("Reshape", ["frames", "flat_shape"], ["flat_frames"]))
        x = "flat_frames"
    nodes += pooling_tail(x, False)
    stats = "stats"
    if extra == "relu":
        nodes.append(helper.make_node("Relu", ["stats"], ["stats.relu"]))
        stats = "stats.relu"
    elif extra == "side":
        nodes += [helper.make_node("ReduceMean", ["feats"], ["side"], axes=[2]),
                  helper.make_node("ReduceMean", ["side"], ["side.mean"], axes=[1]),
                  helper.make_node("Add", ["stats", "side.mean"], ["stats.side"])]
        stats = "stats.side"
    weight = (rng.standard_normal((size, 5120)) / np.sqrt(5120)).astype(np.float32)
    bias = (rng.standard_normal(size) * 0.1).astype(np.float32)
    head_nodes, head_inits = linear_head(head, weight, bias, stats)
    extra_outputs = []
    if extra == "output":
        head_nodes.append(const("unused", np.array(0, np.float32)))
        extra_outputs.append(helper.make_tensor_value_info("unused", TensorProto.FLOAT, []))
    if extra == "centred":
        head_nodes[-1].output[0] = "embs.raw"
        head_inits.append(numpy_helper.from_array(
            (rng.standard_normal(size) * 0.1).astype(np.float32), "mean_vec"))
        head_nodes.append(helper.make_node("Sub", ["embs.raw", "mean_vec"], ["embs"]))
    speaker_model(path, nodes + head_nodes, inits + head_inits, outputs=extra_outputs,
                  opset=14 if extra == "centred" else 13)


def speaker_nets(out):
    folder = os.path.join(out, "full")
    os.makedirs(folder, exist_ok=True)
    # The twins share their weights (the same seed).
    for head in ("gemm", "gemm_t", "matmul"):
        resnet_model(os.path.join(folder, "resnet_%s.onnx" % head), np.random.default_rng(7), head)
    resnet_model(os.path.join(folder, "resnet_pair.onnx"), np.random.default_rng(7), "gemm",
                 extra="output")
    resnet_model(os.path.join(folder, "resnet_centred.onnx"), np.random.default_rng(7), "gemm",
                 extra="centred")
    rng = np.random.default_rng(8)
    resnet_model(os.path.join(folder, "head_128.onnx"), rng, "gemm", size=128)
    for extra in ("3d", "relu", "side"):
        resnet_model(os.path.join(folder, "pool_%s.onnx" % extra), rng, "gemm", extra=extra)
    nodes, inits = resnet_nodes(rng, 1, 8)
    head_nodes, head_inits = linear_head(
        "gemm", (rng.standard_normal((256, 256)) / 16).astype(np.float32), np.zeros(256, np.float32))
    nodes += [helper.make_node("GlobalAveragePool", ["frames"], ["gap"]),
              helper.make_node("Flatten", ["gap"], ["stats"], axis=1)]
    speaker_model(os.path.join(folder, "no_pool.onnx"), nodes + head_nodes, inits + head_inits)
    # The tone trunk under the same tail, its head as Constant nodes, opset 18.
    nodes, _ = trunk_nodes()
    nodes += pooling_tail("out", True) + [
        const("head.weight", tone_head()), const("head.bias", np.zeros(256, np.float32)),
        helper.make_node("Gemm", ["stats", "head.weight", "head.bias"], ["embs"], transB=1)]
    speaker_model(os.path.join(folder, "tone.onnx"), nodes, [], opset=18, infer=False)


def bench_model(path):
    """The ResNet at about the real speaker network's size: 26.5 MB."""
    resnet_model(path, np.random.default_rng(9), "gemm", blocks=17, channels=128)


def main():
    if sys.argv[1] == "--bench":
        bench_model(sys.argv[2])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261215)
    arrays(out)
    model(out, rng)
    vbx(out, rng, "vbx_a.npz", 0.07, 0.8)
    vbx(out, rng, "vbx_b.npz", 0.5, 2.0)
    tone_package(out)
    speaker_nets(out)


if __name__ == "__main__":
    main()
