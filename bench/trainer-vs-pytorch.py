#!/usr/bin/env python3
"""The same training epoch in PyTorch, for comparing tavo-train's speed against it.

Run by bench/trainer-vs-pytorch.sh, which makes the recordings and times tavo-train on them.
Trains the voicing network (1 input, 40 LSTM units, dense 40 -> 1, output = dense + input) the
way tavo-train does with --chunks 2048: the pair cut into 1.5 s clips each with
0.5 s of warm-up before it (no loss there), one clip in eight held out, batches of 8 clips,
truncated back-propagation over 2048-sample chunks with the state carried between them,
pre-emphasised error weighted by the local target level, Adam, the gradient norm clipped at 5x
its running mean. Times one batch (its forward-only warm-up chunks all, a number of its chunk
updates) and scales it to one epoch.

    trainer-vs-pytorch.py DRY.wav WET.wav --threads N [--updates U]

Prints one line: "pytorch threads N epoch_seconds S". Exits with status 3 when torch is missing.
"""

import argparse
import struct
import sys
import time

try:
    import numpy as np
    import torch
except ImportError as error:  # the shell script reports the skip
    print(f"skipped: {error}", file=sys.stderr)
    sys.exit(3)


def read_wav(path):
    """Mono 32-bit float or 16/24/32-bit integer PCM WAV -> (float32 samples, rate)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if code == 0xFFFE:
                code = struct.unpack("<H", body[24:26])[0]
            fmt = (code, channels, rate, bits)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    code, channels, rate, bits = fmt
    if code == 3 and bits == 32:
        x = np.frombuffer(samples, dtype="<f4")
    elif code == 1 and bits == 16:
        x = np.frombuffer(samples, dtype="<i2").astype(np.float32) / 32768.0
    elif code == 1 and bits == 24:
        b = np.frombuffer(samples[: len(samples) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        v = np.where(v >= 1 << 23, v - (1 << 24), v)
        x = v.astype(np.float32) / float(1 << 23)
    elif code == 1 and bits == 32:
        x = np.frombuffer(samples, dtype="<i4").astype(np.float32) / float(1 << 31)
    else:
        raise ValueError(f"{path}: unsupported WAV format {code}/{bits}")
    return x.reshape(-1, channels)[:, 0].astype(np.float32), rate


def clips(dry, wet, rate, clip_seconds=1.5, warm_up_seconds=0.5, validation_every=8):
    clip, warm = int(round(clip_seconds * rate)), int(round(warm_up_seconds * rate))
    n = min(len(dry), len(wet))
    training = []
    for k, start in enumerate(range(0, n - clip + 1, clip)):
        if k % validation_every == validation_every - 1:
            continue
        first = max(0, start - warm)
        training.append((dry[first:start + clip], wet[first:start + clip], start - first))
    return training


def loss_weights(target, warm_up, rate, pre_emphasis=0.85, window_seconds=0.005, floor_db=-50.0):
    half = int(round(window_seconds * rate)) // 2
    power = np.convolve(target.astype(np.float64) ** 2, np.ones(2 * half + 1), mode="same") / (2 * half + 1)
    w = 1.0 / (power + 10.0 ** (floor_db / 10.0))
    emphasised = target - pre_emphasis * np.concatenate([[0.0], target[:-1]])
    w[:warm_up] = 0.0
    w /= np.sum(w * emphasised ** 2) + len(target) * 1e-6
    return w.astype(np.float32)


class Network(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.rec = torch.nn.LSTM(1, 40, batch_first=True)
        self.lin = torch.nn.Linear(40, 1)

    def forward(self, x, state):
        h, state = self.rec(x, state)
        return self.lin(h) + x, state


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dry")
    parser.add_argument("wet")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--updates", type=int, default=24, help="chunk updates timed (after two untimed)")
    parser.add_argument("--chunk", type=int, default=2048)
    parser.add_argument("--batch", type=int, default=8)
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    dry, rate = read_wav(args.dry)
    wet, _ = read_wav(args.wet)
    training = clips(dry, wet, rate)
    if len(training) < args.batch:
        raise SystemExit("the recordings are too short for one batch")

    length = max(len(x) for x, _, _ in training)
    pad = lambda a: np.pad(a, (0, length - len(a)))
    x = torch.tensor(np.stack([pad(c[0]) for c in training]))[:, :, None]
    t = torch.tensor(np.stack([pad(c[1]) for c in training]))[:, :, None]
    w = torch.tensor(np.stack([pad(loss_weights(c[1], c[2], rate)) for c in training]))[:, :, None]

    net = Network()
    optimiser = torch.optim.Adam(net.parameters(), lr=3e-3)
    running, count = 0.0, 0

    batches_per_epoch = (len(training) + args.batch - 1) // args.batch

    # One batch: every chunk wholly inside the warm-up runs forward only (as tavo-train does), the
    # others forward and backward; U of those are timed, the forward-only ones all.
    xb, tb, wb = x[: args.batch], t[: args.batch], w[: args.batch]
    state = None
    previous = torch.zeros(args.batch, 1, 1)
    forward_seconds, forward_chunks, update_seconds, updates, loss_chunks = 0.0, 0, 0.0, 0, 0
    for start in range(0, length, args.chunk):
        xs, ts, ws = (a[:, start:start + args.chunk] for a in (xb, tb, wb))
        began = time.perf_counter()
        if float(ws.sum()) == 0.0:
            with torch.no_grad():
                y, state = net(xs, state)
                previous = (y - ts)[:, -1:]
            forward_seconds += time.perf_counter() - began
            forward_chunks += 1
            continue
        loss_chunks += 1
        if updates >= args.updates + 2:
            continue
        y, state = net(xs, state)
        state = tuple(s.detach() for s in state)
        r = y - ts
        e = r - 0.85 * torch.cat([previous, r[:, :-1]], dim=1)
        previous = r[:, -1:].detach()
        loss = torch.sum(ws * e * e) + 0.01 * torch.mean(r) ** 2
        optimiser.zero_grad()
        loss.backward()
        norm = float(torch.nn.utils.clip_grad_norm_(net.parameters(), float("inf")))
        if count > 0 and norm > 5.0 * running:
            for p in net.parameters():
                p.grad.mul_(5.0 * running / norm)
            norm = 5.0 * running
        count += 1
        running += max(0.01, 1.0 / count) * (norm - running)
        optimiser.step()
        updates += 1
        if updates > 2:  # the first two warm the allocator and the kernels up
            update_seconds += time.perf_counter() - began
    per_batch = forward_seconds + update_seconds / max(1, updates - 2) * loss_chunks
    print(f"pytorch threads {args.threads} epoch_seconds {per_batch * batches_per_epoch:.3f}")

if __name__ == "__main__":
    main()
