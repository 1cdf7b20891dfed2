#!/usr/bin/python3
"""Writes the audio test fixtures into the folder given as the only argument.

WAV files:
  writer_reference.wav  300 samples at 22050 Hz written by CPython's `wave`
                        from the float pattern of WriterPattern() in
                        wav_test.cpp, converted the way recordings are
                        (clamp to [-1, 1], x 32767 in single precision,
                        truncate), so the program's writer must produce the
                        same bytes
  case_*.wav            small files with one peculiarity each (see CASES)

Log-mel references (features_test.cpp):
  mel_<name>.in.f32     input samples, float32 little-endian
  mel_<name>.out.f32    expected features [n_mels, T], float32
  mel_manifest.txt      one line per case: name center n_samples frames
The references use numpy's float64 rfft and the filter bank written from
its formula, independent of the program's own transform.
"""
import io
import os
import struct
import sys
import wave

import numpy as np

F32 = np.float32


def writer_pattern():
    i = np.arange(300)
    x = ((i * 7919 % 2001) - 1000) / 900.0  # spans a little past [-1, 1]
    x = x.astype(F32)
    x[0:4] = [F32(1.5), F32(-1.5), F32(0.99999), F32(-0.99999)]
    return x


def to_pcm(x):
    y = np.clip(x, F32(-1), F32(1)).astype(F32) * F32(32767)
    return np.trunc(y).astype('<i2')


def wave_bytes(rate, channels, pcm):
    out = io.BytesIO()
    with wave.open(out, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())
    return out.getvalue()


def chunk(cid, payload, pad=True):
    b = cid + struct.pack('<I', len(payload)) + payload
    if pad and len(payload) % 2:
        b += b'\0'
    return b


def fmt(channels=1, rate=16000, bits=16, tag=1):
    return chunk(b'fmt ', struct.pack('<HHIIHH', tag, channels, rate,
                                      rate * channels * bits // 8,
                                      channels * bits // 8, bits))


def riff(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


PCM = struct.pack('<6h', 0, 16384, -16384, 32767, -32768, 1)

# name -> bytes; wav_test.cpp holds the expected outcome of each.
CASES = {
    'list_first': riff(chunk(b'LIST', b'INFOISFT\x03\0\0\0ab\0'),
                       fmt(rate=8000), chunk(b'data', PCM)),
    'odd_chunk': riff(fmt(rate=11025), chunk(b'junk', b'abc'),
                      chunk(b'data', PCM)),
    'stereo': riff(fmt(channels=2, rate=44100), chunk(b'data', PCM)),
    'eight_bit': riff(fmt(bits=8), chunk(b'data', b'\x80\x90\xa0\xb0')),
    'float': riff(fmt(bits=32, tag=3),
                  chunk(b'data', struct.pack('<2f', 0.5, -0.5))),
    'data_past_end': riff(fmt(), b'data' + struct.pack('<I', 1000) + PCM),
    'fmt_cut_off': riff(chunk(b'LIST', b'x' * 20),
                        b'fmt ' + struct.pack('<IHH', 16, 1, 1)),
    'data_size_max': riff(fmt(), b'data' + struct.pack('<I', 0xFFFFFFFF) + PCM),
    'rate_zero': riff(fmt(rate=0), chunk(b'data', PCM)),
    'no_data': riff(fmt(), chunk(b'LIST', b'abcd')),
    'header_only': riff(fmt(), chunk(b'data', b''))[:44],
    'not_riff': b'RIFX' + riff(fmt(), chunk(b'data', PCM))[4:],
    'default_format': riff(chunk(b'LIST', b'x' * 8), chunk(b'data', PCM)),
}


# ---- log-mel reference -------------------------------------------------

def mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def mel_inv(m):
    return 700.0 * (10.0 ** (m / 2595.0) - 1.0)


def filter_bank(n_freqs, n_mels, rate):
    freq = np.arange(n_freqs, dtype=np.float64) * (rate // 2) / (n_freqs - 1)
    m = mel(0.0) + np.arange(n_mels + 2) * (mel(rate * 0.5) - mel(0.0)) / (n_mels + 1)
    edge = mel_inv(m)
    width = np.diff(edge)
    fb = np.zeros((n_freqs, n_mels))
    for j in range(n_mels):
        up = (freq - edge[j]) / width[j]
        down = (edge[j + 2] - freq) / width[j + 1]
        fb[:, j] = np.maximum(0.0, np.minimum(up, down))
    return fb.astype(F32)


def log_mel(x, center, n_fft=320, hop=160, n_mels=64, rate=16000):
    x = x.astype(F32)
    if len(x) == 0:
        return np.zeros((n_mels, 0), F32)
    if center:
        pad = n_fft // 2
        n = len(x)
        left = [x[min(pad - i, n - 1)] for i in range(pad)]
        right = [x[max(n - 2 - i, 0)] for i in range(pad)]
        x = np.concatenate([np.array(left, F32), x, np.array(right, F32)])
    if len(x) < n_fft:
        return np.zeros((n_mels, 0), F32)
    frames = (len(x) - n_fft) // hop + 1
    i = np.arange(n_fft)
    window = (0.5 - 0.5 * np.cos(2.0 * np.pi * i / n_fft)).astype(F32)
    fb = filter_bank(n_fft // 2 + 1, n_mels, rate).astype(np.float64)
    out = np.zeros((n_mels, frames), F32)
    for t in range(frames):
        frame = (x[t * hop:t * hop + n_fft] * window).astype(F32)
        spec = np.fft.rfft(frame.astype(np.float64))
        power = (spec.real ** 2 + spec.imag ** 2).astype(F32)
        e = (power.astype(np.float64) @ fb).astype(F32)
        e = np.clip(e, F32(1e-9), F32(1e9))
        out[:, t] = np.log(e.astype(np.float64)).astype(F32)
    return out


def mel_cases():
    rng = np.random.default_rng(7)
    t = np.arange(16000) / 16000.0
    noise = rng.uniform(-0.5, 0.5, 16000)
    chirp = 0.8 * np.sin(2 * np.pi * (100 * t + (7000 - 100) / 2 * t * t))
    sine = np.sin(2 * np.pi * 1000 * t)
    quiet = 1e-4 * rng.uniform(-1, 1, 16000)
    clipped = np.clip(3 * np.sin(2 * np.pi * 440 * t), -1, 1)
    short = rng.uniform(-1, 1, 481)
    cases = [('noise', False, noise), ('chirp', False, chirp),
             ('sine', False, sine), ('quiet', False, quiet),
             ('clipped', False, clipped), ('noise_center', True, noise[:8000]),
             ('chirp_center', True, chirp[:4000])]
    for n in (320, 321, 479, 480, 481):
        cases.append(('len%d' % n, False, short[:n]))
    for n in (1, 2, 3, 159, 160, 161):
        cases.append(('len%d_center' % n, True, short[:n]))
    return cases


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)

    put('writer_reference.wav', wave_bytes(22050, 1, to_pcm(writer_pattern())))
    for name, data in CASES.items():
        put('case_%s.wav' % name, data)
    lines = []
    for name, center, x in mel_cases():
        x = np.asarray(x).astype(F32)
        y = log_mel(x, center)
        put('mel_%s.in.f32' % name, x.astype('<f4').tobytes())
        put('mel_%s.out.f32' % name, y.astype('<f4').tobytes())
        lines.append('%s %d %d %d' % (name, int(center), len(x), y.shape[1]))
    put('mel_manifest.txt', ('\n'.join(lines) + '\n').encode())


if __name__ == '__main__':
    main()
