#!/usr/bin/env python3
"""Designs the half-band filters of the oversampled saturation and prints them
as the C++ tables of dsp/OversampledStages.cpp.

Each is an equiripple (Parks-McClellan) half-band low-pass: passband to 20 kHz
at the rate it runs at, stopband from the rate's half less 20 kHz, the same
ripple in both. Only the even taps of a half-band are free (the centre tap is
1/2, the other odd ones are zero), and they are symmetric, so a table holds the
first half of g[j] = 2 h[2j]. They are left as the design gives them, rippling
evenly about unity gain across the passband: scaled to unity at DC, the ripple
would run from 0 to twice as much.

A stage's signal passes each filter twice (up and down) and, with both stages
in series, four times: the first stages are long enough for four passes to stay
within +-0.1 dB to 20 kHz.

Needs python3-scipy (Debian). Run: python3 tools/halfband_design.py
"""

import numpy as np
from scipy import signal


def halfband_even_taps(num_taps, passband_hz, rate_hz):
    assert num_taps % 4 == 3, "a half-band has 4k + 3 taps"
    # The even taps of a half-band of N taps are a low-pass of (N + 1) / 2 taps
    # with twice the passband, at half the rate (Vaidyanathan and Nguyen).
    g = signal.remez((num_taps + 1) // 2, [0, 2 * passband_hz / rate_hz, 0.5, 0.5], [1, 0], fs=1.0)
    return g[: len(g) // 2]


DESIGNS = [
    # name, taps, rate it runs at
    ("firstStage44k", 63, 88200.0),
    ("secondStage44k", 11, 176400.0),
    ("firstStage48k", 35, 96000.0),
    ("secondStage48k", 11, 192000.0),
]

for name, taps, rate in DESIGNS:
    half = halfband_even_taps(taps, 20000.0, rate)
    whole = np.concatenate([half, half[::-1]])
    h = np.zeros(2 * len(whole) - 1)
    h[0::2] = whole / 2
    h[len(whole) - 1] = 0.5
    w, response = signal.freqz(h, worN=np.linspace(0, 20000, 2000), fs=rate)
    ripple_db = 20 * np.log10(np.abs(response))
    _, stop = signal.freqz(h, worN=np.linspace(rate / 2 - 20000, rate / 2, 2000), fs=rate)
    values = ", ".join("%.9ef" % v for v in half)
    print("    // %d taps at %g kHz: passband %+.4f to %+.4f dB, stopband %.1f dB"
          % (taps, rate / 1000, ripple_db.min(), ripple_db.max(), 20 * np.log10(np.abs(stop).max())))
    print("    constexpr float %s[] = { %s };" % (name, values))
