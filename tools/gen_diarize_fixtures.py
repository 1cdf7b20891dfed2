#!/usr/bin/python3
"""Writes the speaker-diarization test fixtures into the folder given.

    npy/      single arrays written by numpy (and a few hand-made headers)
    npz/      archives: stored, deflated, mixed entries, one bad entry, not a zip
    model/    the three array files of a diarization package, random but
              well-formed (embedding_head.npz, plda.npz, xvec_transform.npz)
    vbx_*.npz inputs and outputs of VBx computed here with plain numpy

Run by the build with Debian's numpy: /usr/bin/python3 gen_diarize_fixtures.py DIR
"""
import io
import os
import sys
import warnings
import zipfile

import numpy as np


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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261215)
    arrays(out)
    model(out, rng)
    vbx(out, rng, "vbx_a.npz", 0.07, 0.8)
    vbx(out, rng, "vbx_b.npz", 0.5, 2.0)


if __name__ == "__main__":
    main()
