#!/usr/bin/env python3
"""Designs the half-band filters of the oversampled saturation and prints them
as the C++ tables of dsp/OversampledShaper.cpp.

Each is an equiripple (Parks-McClellan) half-band low-pass: passband to 20 kHz
at the rate it runs at, stopband from the rate's half less 20 kHz, the same
ripple in both. Only the even taps of a half-band are free (the centre tap is
1/2, the other odd ones are zero), and they are symmetric, so a table holds the
first half of g[j] = 2 h[2j], which sum to one.

Needs python3-scipy (Debian). Run: python3 tools/halfband_design.py
"""

import numpy as np
from scipy import signal


def halfband_even_taps(num_taps, passband_hz, rate_hz):
    assert num_taps % 4 == 3, "a half-band has 4k + 3 taps"
    # The even taps of a half-band of N taps are a low-pass of (N + 1) / 2 taps
    # with twice the passband, at half the rate (Vaidyanathan and Nguyen).
    g = signal.remez((num_taps + 1) // 2, [0, 2 * passband_hz / rate_hz, 0.5, 0.5], [1, 0], fs=1.0)
    g /= g.sum()
    return g[: len(g) // 2]


DESIGNS = [
    # name, taps, rate it runs at
    ("firstStage44k", 55, 88200.0),
    ("secondStage44k", 15, 176400.0),
    ("firstStage48k", 31, 96000.0),
    ("secondStage48k", 15, 192000.0),
]

for name, taps, rate in DESIGNS:
    half = halfband_even_taps(taps, 20000.0, rate)
    values = ", ".join("%.9ef" % v for v in half)
    print("    // %d taps at %g kHz" % (taps, rate / 1000))
    print("    constexpr float %s[] = { %s };" % (name, values))
