#!/usr/bin/env python3
"""Fits the saturator's tanh: tanh x ~ x P(s) / Q(s), s = x^2, P(0) = Q(0) = 1,
minimising the largest relative error on 0 < x <= clamp (Lawson's reweighting
of linearised least squares). Prints the error and the coefficients of P and
Q in powers of s, for dsp/VectorMath.cpp.

    python3 tools/tanh_fit.py [degreeP degreeQ clamp points iterations]

Needs mpmath (Debian: python3-mpmath). The defaults give the shipped fit.
"""
import sys

import mpmath as mp

mp.mp.dps = 30
args = sys.argv[1:] + [None] * 5
degreeP = int(args[0] or 4)
degreeQ = int(args[1] or 4)
clamp = mp.mpf(args[2] or "9.02")
numPoints = int(args[3] or 600)
iterations = int(args[4] or 30)

# Points crowded towards both ends, where the error of a fit peaks.
xs = [clamp * (1 - mp.cos(mp.pi * (i + 0.5) / (2 * numPoints))) for i in range(numPoints)]
xs = [x for x in xs if x > mp.mpf("1e-4")]
ts = [mp.tanh(x) for x in xs]
scale = clamp * clamp  # fit in u = s / clamp^2 for a well-conditioned system
weights = [mp.mpf(1)] * len(xs)
previousQ = [mp.mpf(1)] * len(xs)
best = None

for _ in range(iterations):
    rows, rhs = [], []

    for x, t, weight, q in zip(xs, ts, weights, previousQ):
        u = x * x / scale
        rowScale = mp.sqrt(weight) / (t * q)
        rows.append([x * u**k * rowScale for k in range(1, degreeP + 1)]
                    + [-t * u**k * rowScale for k in range(1, degreeQ + 1)])
        rhs.append(-(x - t) * rowScale)

    solution, _ = mp.qr_solve(mp.matrix(rows), mp.matrix(rhs))
    p = [mp.mpf(1)] + [solution[k] for k in range(degreeP)]
    q = [mp.mpf(1)] + [solution[degreeP + k] for k in range(degreeQ)]
    errors = []

    for i, (x, t) in enumerate(zip(xs, ts)):
        u = x * x / scale
        previousQ[i] = sum(q[k] * u**k for k in range(degreeQ + 1))
        errors.append(abs(x * sum(p[k] * u**k for k in range(degreeP + 1)) / previousQ[i] - t) / t)

    if best is None or max(errors) < best[0]:
        best = (max(errors), p, q)

    total = sum(w * e for w, e in zip(weights, errors))
    weights = [w * e / total for w, e in zip(weights, errors)]

largest, p, q = best
print("largest relative error", mp.nstr(largest, 6))
print("P", [mp.nstr(p[k] / scale**k, 12) for k in range(degreeP + 1)])
print("Q", [mp.nstr(q[k] / scale**k, 12) for k in range(degreeQ + 1)])
