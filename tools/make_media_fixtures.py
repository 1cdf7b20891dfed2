#!/usr/bin/python3
"""Media files for the decoder's tests, made with ffmpeg and espeak-ng.

    make_media_fixtures.py OUT_DIR

Writes into OUT_DIR:
  speech.wav               espeak-ng speech, 22050 Hz mono 16-bit
  speech.mp3/.m4a/.ogg     the same speech in MP3, AAC and Vorbis
  речь.mp3                 speech.mp3 under a Cyrillic name
  stereo.wav               16000 Hz, 1 s: L = 0.5 sin 440 Hz, R = 0.25 sin 1000 Hz
  no_channels.wav          stereo.wav with 0 channels in its header
  opposite.wav/.m4a/.mp3   16000 Hz, 1 s: L = 0.5 sin 440 Hz, R = -L
  video.mp4                2 s of test picture with a 44100 Hz sine track
  silent_video.mp4         2 s of test picture, no sound
  two_tracks.mkv           an 8000 Hz track, then a 16000 Hz one flagged default
  random.mp3               64 KiB of seeded random bytes
  damaged.m4a              speech.m4a with 2 KiB of its sound data overwritten
  garbled.m4a              speech.m4a with all of its sound data overwritten
  piped.mkv                Vorbis in Matroska written to a pipe: no duration
  chained.ogg              two Ogg Vorbis links of 2 s and 1 s: the time stamps
                           restart, the reported duration is the last link's
  ratechange.mp3           3 s at 22050 Hz mono, then 1 s at 44100 Hz stereo (the
                           first part outlasts the probing of the stream's format)
  media_manifest.txt       written last, the build's stamp
"""

import math
import os
import random
import shutil
import struct
import subprocess
import sys
import wave

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


def ffmpeg(*args):
    subprocess.run(FFMPEG + list(args), check=True)


def write_stereo(path, left, right, rate=16000, seconds=1.0):
    """A 16-bit stereo WAV of two functions of time."""
    frames = bytearray()
    for n in range(int(rate * seconds)):
        t = n / rate
        for v in (left(t), right(t)):
            frames += struct.pack("<h", max(-32768, min(32767, round(v * 32768))))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def p(name):
        return os.path.join(out, name)

    subprocess.run(["espeak-ng", "-v", "ru", "-w", p("speech.wav"),
                    "Проверка распознавания речи. Раз, два, три, четыре, пять."], check=True)
    ffmpeg("-i", p("speech.wav"), "-c:a", "libmp3lame", "-b:a", "64k", p("speech.mp3"))
    ffmpeg("-i", p("speech.wav"), "-c:a", "aac", "-b:a", "64k", p("speech.m4a"))
    ffmpeg("-i", p("speech.wav"), "-c:a", "libvorbis", "-q:a", "4", p("speech.ogg"))
    shutil.copyfile(p("speech.mp3"), p("речь.mp3"))

    def sine(amplitude, freq):
        return lambda t: amplitude * math.sin(2 * math.pi * freq * t)

    write_stereo(p("stereo.wav"), sine(0.5, 440), sine(0.25, 1000))
    with open(p("stereo.wav"), "rb") as f:
        header = bytearray(f.read())
    header[22:24] = struct.pack("<H", 0)  # the format chunk's channel count
    with open(p("no_channels.wav"), "wb") as f:
        f.write(header)
    write_stereo(p("opposite.wav"), sine(0.5, 440), sine(-0.5, 440))
    ffmpeg("-i", p("opposite.wav"), "-c:a", "aac", "-b:a", "96k", p("opposite.m4a"))
    ffmpeg("-i", p("opposite.wav"), "-c:a", "libmp3lame", "-b:a", "96k", p("opposite.mp3"))

    picture = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2"]
    ffmpeg(*picture, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
           "-c:v", "mpeg4", "-c:a", "aac", "-shortest", p("video.mp4"))
    ffmpeg(*picture, "-c:v", "mpeg4", p("silent_video.mp4"))

    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",
           "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=16000:duration=1",
           "-map", "0:a", "-map", "1:a", "-c:a", "flac",
           "-disposition:a:0", "0", "-disposition:a:1", "default", p("two_tracks.mkv"))

    with open(p("random.mp3"), "wb") as f:
        f.write(random.Random(5).randbytes(65536))

    with open(p("speech.m4a"), "rb") as f:
        m4a = f.read()
    begin, end = m4a.index(b"mdat") + 4, m4a.index(b"moov") - 4  # ffmpeg writes moov last
    noise = random.Random(7).randbytes(end - begin)
    middle = (begin + end) // 2
    for name, lo, hi in (("damaged.m4a", middle, middle + 2048), ("garbled.m4a", begin, end)):
        with open(p(name), "wb") as f:
            f.write(m4a[:lo] + noise[lo - begin:hi - begin] + m4a[hi:])

    # Through a pipe the muxer cannot go back to write the duration.
    piped = subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2",
                                     "-c:a", "libvorbis", "-f", "matroska", "pipe:1"],
                           check=True, stdout=subprocess.PIPE).stdout
    with open(p("piped.mkv"), "wb") as f:
        f.write(piped)

    links = []
    for i, seconds in enumerate((2, 1)):
        link = p(f"link{i}.ogg")
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=16000:duration={seconds}",
               "-c:a", "libvorbis", link)
        links.append(link)
    parts = []
    for i, (rate, channels, seconds) in enumerate(((22050, 1, 3), (44100, 2, 1))):
        part = p(f"part{i}.mp3")
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={rate}:duration={seconds}",
               "-ac", str(channels), "-c:a", "libmp3lame", "-write_xing", "0",
               "-id3v2_version", "0", part)
        parts.append(part)
    for name, pieces in (("chained.ogg", links), ("ratechange.mp3", parts)):
        with open(p(name), "wb") as f:
            for piece in pieces:
                with open(piece, "rb") as src:
                    f.write(src.read())
                os.remove(piece)

    with open(p("media_manifest.txt"), "w") as f:
        f.write("\n".join(sorted(os.listdir(out))) + "\n")


if __name__ == "__main__":
    main()
