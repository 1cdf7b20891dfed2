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


def trunk(path, kind="tile", batch="batch"):
    """[B, F, 80] features -> [B, 256, 10, F]: the bands tiled 32 times."""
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
    graph = helper.make_graph(
        nodes, "tile_trunk",
        [helper.make_tensor_value_info("feats", TensorProto.FLOAT, [batch, "frames", 80])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT,
                                       ["d%d" % i for i in range(len(shape))])])
    save_onnx(graph, path)


def tone_package(out):
    folder = os.path.join(out, "tone")
    os.makedirs(folder, exist_ok=True)
    segmenter(os.path.join(folder, "segmentation.onnx"))
    trunk(os.path.join(folder, "embedding.onnx"))
    weight = np.zeros((256, 5120), np.float32)
    # Embedding k = deviation of mel band k, for the bands around the two
    # tones only, so that the two voices give nearly orthogonal embeddings.
    bands = np.r_[6:17, 38:51]
    weight[bands, 2560 + bands] = 1
    np.savez(os.path.join(folder, "embedding_head.npz"), weight=weight,
             bias=np.zeros(256, np.float32))
    k = 128
    # Between-speaker variance only where the head puts something: a speaker
    # then costs VBx little beyond what those dimensions explain.
    psi = np.full(k, 1e-4)
    psi[bands] = 20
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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261215)
    arrays(out)
    model(out, rng)
    vbx(out, rng, "vbx_a.npz", 0.07, 0.8)
    vbx(out, rng, "vbx_b.npz", 0.5, 2.0)
    tone_package(out)


if __name__ == "__main__":
    main()
