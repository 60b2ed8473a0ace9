#include "dsp/OversampledShaper.h"

#include "dsp/Ballistics.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace varlin
{
namespace
{
    // Equiripple half-bands (tools/halfband_design.py): passband to 20 kHz,
    // the same ripple in the stopband, rippling evenly about unity gain. A
    // half-band's centre tap is 1/2 and its other odd taps are zero; its even
    // taps, doubled, are g[0 .. 2P), symmetric, and each table holds g[0 .. P).
    // The second stage's 44.1 kHz filter is also the only one at 88.2 and 96 kHz.
    // 63 taps at 88.2 kHz: passband -0.0160 to +0.0161 dB, stopband -54.6 dB
    constexpr float firstStage44k[] = { -3.051830502e-03f, 3.094099644e-03f, -4.607614743e-03f, 6.566479924e-03f, -9.062639135e-03f, 1.220424618e-02f, -1.613571409e-02f, 2.106618624e-02f, -2.728528802e-02f, 3.527836324e-02f, -4.586392389e-02f, 6.060934673e-02f, -8.287802063e-02f, 1.214562616e-01f, -2.086441985e-01f, 6.354245766e-01f };
    // 11 taps at 176.4 kHz: passband -0.0072 to +0.0073 dB, stopband -61.5 dB
    constexpr float secondStage44k[] = { 2.253237449e-02f, -1.219860130e-01f, 6.002778972e-01f };
    // 35 taps at 96 kHz: passband -0.0164 to +0.0164 dB, stopband -54.5 dB
    constexpr float firstStage48k[] = { 4.677694988e-03f, -8.361720144e-03f, 1.541368643e-02f, -2.612151919e-02f, 4.217699834e-02f, -6.696378148e-02f, 1.091719810e-01f, -2.008861591e-01f, 6.327729771e-01f };
    // 11 taps at 192 kHz: passband -0.0042 to +0.0042 dB, stopband -66.3 dB
    constexpr float secondStage48k[] = { 2.030473557e-02f, -1.179423361e-01f, 5.981164025e-01f };

    // The even-numbered entries of the whole g, g[0], g[2], ... g[2P - 2]: the
    // coefficients of a stage that interleaves two streams (see crossPairs).
    template <size_t pairs>
    constexpr std::array<float, pairs> evenEntries (const float (&half)[pairs])
    {
        std::array<float, pairs> even {};

        for (size_t t = 0; t < pairs; ++t)
        {
            const auto j = 2 * t;
            even[t] = j < pairs ? half[j] : half[2 * pairs - 1 - j];
        }

        return even;
    }

    constexpr auto secondStage44kEven = evenEntries (secondStage44k);
    constexpr auto secondStage48kEven = evenEntries (secondStage48k);

    constexpr int historyLength = OversampledShaper::historyLength;

    // A stream of host-rate samples with the history its filters look back at
    // in front: at[-lookback .. numSamples), where lookback is how far the
    // stream's readers reach back (at most historyLength).
    struct Stream
    {
        float samples[historyLength + subBlockSize];

        float* at() noexcept { return samples + historyLength; }

        // Copies of a few samples, of a length known when compiled: inline
        // moves rather than calls.
        template <int lookback>
        void load (const float (&history)[historyLength]) noexcept
        {
            static_assert (lookback <= historyLength);
            std::copy_n (history + historyLength - lookback, lookback, samples + historyLength - lookback);
        }

        template <int lookback>
        void keep (float (&history)[historyLength], int numSamples) const noexcept
        {
            std::copy_n (samples + historyLength + numSamples - lookback, lookback, history + historyLength - lookback);
        }
    };

    // out[i] = sum over t < P of c[t] (x[i - t] + x[i - (2P - 1) + t]): one stream
    // through a half-band's even taps, symmetric about its middle.
    template <typename Arithmetic, int pairs>
    PLOVERN_ALWAYS_INLINE inline void samePairs (const float* x, const float* c, float* __restrict out, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto sum = c[0] * (x[i] + x[i - (2 * pairs - 1)]);

#pragma GCC unroll 16
            for (int t = 1; t < pairs; ++t)
                sum = Arithmetic::mulAdd (c[t], x[i - t] + x[i - (2 * pairs - 1) + t], sum);

            out[i] = sum;
        }
    }

    // The even taps of a half-band over a signal kept as two streams of
    // alternate samples, for both output streams in one pass (they read the
    // same samples): first[i] = sum over t < P of e[t] (a[i - t] + b[i - P + t]),
    // second[i] = sum of e[t] (b[i - t] + a[i - P + 1 + t]). Going down, each also
    // takes its centre tap's sample and is halved.
    template <typename Arithmetic, int pairs, bool withCentres>
    PLOVERN_ALWAYS_INLINE inline void crossPairs (const float* a, const float* b, const float* e, const float* firstCentre, const float* secondCentre, float* __restrict first, float* __restrict second, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto sumFirst = e[0] * (a[i] + b[i - pairs]);
            auto sumSecond = e[0] * (b[i] + a[i - pairs + 1]);

#pragma GCC unroll 16
            for (int t = 1; t < pairs; ++t)
            {
                sumFirst = Arithmetic::mulAdd (e[t], a[i - t] + b[i - pairs + t], sumFirst);
                sumSecond = Arithmetic::mulAdd (e[t], b[i - t] + a[i - pairs + 1 + t], sumSecond);
            }

            if constexpr (withCentres)
            {
                first[i] = 0.5f * (firstCentre[i] + sumFirst);
                second[i] = 0.5f * (secondCentre[i] + sumSecond);
            }
            else
            {
                first[i] = sumFirst;
                second[i] = sumSecond;
            }
        }
    }

    // samePairs, then the centre tap's sample, halved: a decimating stage.
    template <typename Arithmetic, int pairs>
    PLOVERN_ALWAYS_INLINE inline void samePairsDown (const float* x, const float* c, const float* centre, float* __restrict out, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto sum = c[0] * (x[i] + x[i - (2 * pairs - 1)]);

#pragma GCC unroll 16
            for (int t = 1; t < pairs; ++t)
                sum = Arithmetic::mulAdd (c[t], x[i - t] + x[i - (2 * pairs - 1) + t], sum);

            out[i] = 0.5f * (centre[i] + sum);
        }
    }

    template <typename Arithmetic>
    struct ShapeKernel
    {
        static void run (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape) noexcept
        {
            vec::shapedTanh (input, gain, output, numValues, shape);
        }
    };

    template <>
    struct ShapeKernel<FusedArithmetic>
    {
        PLOVERN_ALWAYS_INLINE static void run (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape) noexcept
        {
            vec::avx2fma::shapedTanh (input, gain, output, numValues, shape);
        }
    };

    // Each channel's streams kept from block to block.
    enum StreamIndex
    {
        inputStream, // the host-rate input
        upEven, // the 2x signal's even samples (its odd ones are the input, delayed)
        shaped0, // the shaped 4x signal, by phase
        shaped1,
        shaped2,
        shaped3,
        downEven, // the 2x signal on the way down, even and odd samples
        downOdd
    };
} // namespace

// The filters are designed for 44.1, 48 and 88.2 kHz; each passes a fixed
// share of its rate, so a design serves the rates above its own up to the next
// one (at 64 kHz the 48 kHz design passes to 26 kHz, where the 2x one would
// pass to 14 kHz only).
OversampledShaper::Design OversampledShaper::designFor (double sampleRate) noexcept
{
    if (sampleRate < 46000.0)
        return Design::fourTimes44k;

    if (sampleRate < 88000.0)
        return Design::fourTimes48k;

    return sampleRate < 100000.0 ? Design::twice : Design::none;
}

// Four times: the first stage's up and down filters delay by 2 k1 + 1 host
// samples (k1 = pairs - 1), the second stage's by k2 + 1/2, and taking the odd
// samples of the last 2x stream gains half a sample back. Twice: the one
// stage's up and down filters, 2 k + 1.
int OversampledShaper::latencyOf (Design design) noexcept
{
    constexpr auto second = (int) std::size (secondStage48k);
    static_assert (std::size (secondStage44k) == std::size (secondStage48k));

    switch (design)
    {
        case Design::fourTimes44k:
            return 2 * ((int) std::size (firstStage44k) - 1) + (second - 1) + 1;
        case Design::fourTimes48k:
            return 2 * ((int) std::size (firstStage48k) - 1) + (second - 1) + 1;
        case Design::twice:
            return 2 * (second - 1) + 1;
        case Design::none:
            break;
    }

    return 0;
}

int OversampledShaper::factorOf (Design design) noexcept
{
    switch (design)
    {
        case Design::fourTimes44k:
        case Design::fourTimes48k:
            return 4;
        case Design::twice:
            return 2;
        case Design::none:
            break;
    }

    return 1;
}

int OversampledShaper::latencyFor (double sampleRate) noexcept
{
    return latencyOf (designFor (sampleRate));
}

int OversampledShaper::largestLatency() noexcept
{
    auto largest = 0;

    for (const auto design : { Design::fourTimes44k, Design::fourTimes48k, Design::twice, Design::none })
        largest = std::max (largest, latencyOf (design));

    return largest;
}

void OversampledShaper::prepare (double sampleRate) noexcept
{
    design = designFor (sampleRate);
    reset();
}

void OversampledShaper::reset() noexcept
{
    for (auto& channel : history)
        for (auto& stream : channel)
            std::fill (std::begin (stream), std::end (stream), 0.0f);

    std::fill (std::begin (gainHistory), std::end (gainHistory), 0.0f);
}

int OversampledShaper::factor() const noexcept
{
    return factorOf (design);
}

int OversampledShaper::latencySamples() const noexcept
{
    return latencyOf (design);
}

namespace
{
    // The gain at each high-rate phase, interpolated along a straight line
    // between host samples, and as late as the signal's way up: `delay` high-rate
    // samples at `factor` times the host's rate. The gain is a control signal,
    // smooth next to the audio, and a straight line passes a steady gain exactly.
    template <typename Arithmetic, int factor, int delay>
    PLOVERN_ALWAYS_INLINE inline void interpolateGain (const float* g, float* __restrict out, int phase, int numSamples) noexcept
    {
        const auto back = delay - phase; // high-rate samples behind host sample n
        const auto whole = back / factor;
        const auto later = (float) (back % factor) / (float) factor; // the share of the sample before
        const auto* nearer = g - whole;
        const auto* further = g - whole - 1;

        for (int i = 0; i < numSamples; ++i)
            out[i] = Arithmetic::mulAdd (later, further[i], (1.0f - later) * nearer[i]);
    }
} // namespace

namespace
{
    // One signal taken up four times: the 2x signal's even samples are the first
    // half-band's even taps over the input, its odd ones the input k1 samples
    // back (the centre tap, 1/2, times the interpolation's gain of 2). The 4x
    // signal's phases 0 and 2 are the second half-band's even taps over the 2x
    // signal, phases 1 and 3 the 2x signal k2 samples back. `x` and `u0` hold
    // their history in front; phases 0 and 2 are written to `v0` and `v2`, and
    // phase[q] points at each phase.
    template <typename Arithmetic, int firstPairs, int secondPairs>
    PLOVERN_ALWAYS_INLINE inline void upFourTimes (const float* x, float* u0, const float* first, const float* secondEven, float* v0, float* v2, const float* (&phase)[4], int numSamples) noexcept
    {
        constexpr int k1 = firstPairs - 1;
        constexpr int k2 = secondPairs - 1;
        const auto* u1 = x - k1;

        samePairs<Arithmetic, firstPairs> (x, first, u0, numSamples);
        crossPairs<Arithmetic, secondPairs, false> (u0, u1, secondEven, nullptr, nullptr, v0, v2, numSamples);

        constexpr bool evenK2 = k2 % 2 == 0;
        phase[0] = v0;
        phase[1] = evenK2 ? u0 - k2 / 2 : u1 - (k2 + 1) / 2;
        phase[2] = v2;
        phase[3] = evenK2 ? u1 - k2 / 2 : u0 - (k2 - 1) / 2;
    }

    // Back down: the same filters with their centre taps, keeping the even 4x
    // samples' sums, then the odd 2x ones' (half a host sample sooner than the
    // even ones', which makes the whole delay a whole number of samples).
    template <typename Arithmetic, int firstPairs, int secondPairs>
    PLOVERN_ALWAYS_INLINE inline void downFourTimes (float* const (&w)[4], float* y0, float* y1, const float* first, const float* secondEven, float* output, int numSamples) noexcept
    {
        constexpr int k1 = firstPairs - 1;
        constexpr int k2 = secondPairs - 1;
        constexpr bool evenK2 = k2 % 2 == 0;

        const auto* evenCentre = evenK2 ? w[3] - (k2 + 2) / 2 : w[1] - (k2 + 1) / 2;
        const auto* oddCentre = evenK2 ? w[1] - k2 / 2 : w[3] - (k2 + 1) / 2;
        crossPairs<Arithmetic, secondPairs, true> (w[0], w[2], secondEven, evenCentre, oddCentre, y0, y1, numSamples);
        samePairsDown<Arithmetic, firstPairs> (y1, first, y0 - k1, output, numSamples);
    }
} // namespace

// The signal and the gain are taken up separately and multiplied at the high
// rate: their product taken at the host's rate would already hold what folds.
template <typename Arithmetic, int firstPairs, int secondPairs>
PLOVERN_ALWAYS_INLINE inline void OversampledShaper::processFourTimes (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept
{
    constexpr int k1 = firstPairs - 1;
    constexpr int k2 = secondPairs - 1;
    static_assert (2 * k1 + 1 <= historyLength && k1 + k2 + 1 <= historyLength, "the history holds what the filters look back at");

    const auto is44k = firstPairs == (int) std::size (firstStage44k);
    const float* first = is44k ? firstStage44k : firstStage48k;
    const float* secondEven = is44k ? secondStage44kEven.data() : secondStage48kEven.data();

    // The signal's way up: 2 k1 + 1 2x samples, then 2 k2 + 1 4x samples.
    constexpr int upDelay = 2 * (2 * k1 + 1) + 2 * k2 + 1;
    constexpr int gainLookback = upDelay / 4 + 1;

    // How far back each stream's readers reach (see upFourTimes, downFourTimes).
    constexpr int inputLookback = 2 * k1 + 1;
    constexpr int upLookback = k2;
    constexpr int shapedLookback = k2 + 1;
    constexpr int downEvenLookback = k1;
    constexpr int downOddLookback = 2 * k1 + 1;

    Stream gainIn;
    gainIn.load<gainLookback> (gainHistory);
    std::memcpy (gainIn.at(), gain, sizeof (float) * (size_t) numSamples);
    float gainPhases[4][subBlockSize];
    const float* gainPhase[4] { gainPhases[0], gainPhases[1], gainPhases[2], gainPhases[3] };

    for (int q = 0; q < 4; ++q)
        interpolateGain<Arithmetic, 4, upDelay> (gainIn.at(), gainPhases[q], q, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        Stream streams[streamsPerChannel];

        auto& kept = history[c];
        streams[inputStream].load<inputLookback> (kept[inputStream]);
        streams[upEven].load<upLookback> (kept[upEven]);

        for (int s = shaped0; s <= shaped3; ++s)
            streams[s].load<shapedLookback> (kept[s]);

        streams[downEven].load<downEvenLookback> (kept[downEven]);
        streams[downOdd].load<downOddLookback> (kept[downOdd]);

        auto* x = streams[inputStream].at();
        std::memcpy (x, input[c], sizeof (float) * (size_t) numSamples);

        float* w[4] { streams[shaped0].at(), streams[shaped1].at(), streams[shaped2].at(), streams[shaped3].at() };
        const float* phase[4];
        upFourTimes<Arithmetic, firstPairs, secondPairs> (x, streams[upEven].at(), first, secondEven, w[0], w[2], phase, numSamples);

        for (int q = 0; q < 4; ++q)
            ShapeKernel<Arithmetic>::run (phase[q], gainPhase[q], w[q], numSamples, shape);

        downFourTimes<Arithmetic, firstPairs, secondPairs> (w, streams[downEven].at(), streams[downOdd].at(), first, secondEven, output[c], numSamples);

        streams[inputStream].keep<inputLookback> (kept[inputStream], numSamples);
        streams[upEven].keep<upLookback> (kept[upEven], numSamples);

        for (int s = shaped0; s <= shaped3; ++s)
            streams[s].keep<shapedLookback> (kept[s], numSamples);

        streams[downEven].keep<downEvenLookback> (kept[downEven], numSamples);
        streams[downOdd].keep<downOddLookback> (kept[downOdd], numSamples);
    }

    gainIn.keep<gainLookback> (gainHistory, numSamples);
}

// Twice: one half-band up (even samples its even taps, odd ones the input k
// samples back) and the same one down.
template <typename Arithmetic, int pairs>
PLOVERN_ALWAYS_INLINE inline void OversampledShaper::processTwice (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept
{
    constexpr int k = pairs - 1;
    static_assert (2 * k + 2 <= historyLength);

    constexpr int signalLookback = 2 * k + 1;
    constexpr int gainLookback = k + 1;

    Stream gainIn;
    gainIn.load<gainLookback> (gainHistory);
    std::memcpy (gainIn.at(), gain, sizeof (float) * (size_t) numSamples);

    // The signal's way up: 2 k + 1 2x samples.
    float gainEven[subBlockSize], gainOdd[subBlockSize];
    interpolateGain<Arithmetic, 2, 2 * k + 1> (gainIn.at(), gainEven, 0, numSamples);
    interpolateGain<Arithmetic, 2, 2 * k + 1> (gainIn.at(), gainOdd, 1, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        Stream x, w0, w1;
        x.load<signalLookback> (history[c][inputStream]);
        w0.load<signalLookback> (history[c][shaped0]);
        w1.load<k + 1> (history[c][shaped1]);
        std::memcpy (x.at(), input[c], sizeof (float) * (size_t) numSamples);

        samePairs<Arithmetic, pairs> (x.at(), secondStage44k, w0.at(), numSamples);
        ShapeKernel<Arithmetic>::run (w0.at(), gainEven, w0.at(), numSamples, shape);
        ShapeKernel<Arithmetic>::run (x.at() - k, gainOdd, w1.at(), numSamples, shape);

        samePairsDown<Arithmetic, pairs> (w0.at(), secondStage44k, w1.at() - k - 1, output[c], numSamples);

        x.keep<signalLookback> (history[c][inputStream], numSamples);
        w0.keep<signalLookback> (history[c][shaped0], numSamples);
        w1.keep<k + 1> (history[c][shaped1], numSamples);
    }

    gainIn.keep<gainLookback> (gainHistory, numSamples);
}

template <typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline void OversampledShaper::processBuild (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept
{
    switch (design)
    {
        case Design::fourTimes44k:
            processFourTimes<Arithmetic, (int) std::size (firstStage44k), (int) std::size (secondStage44k)> (input, gain, output, numChannels, numSamples, shape);
            break;
        case Design::fourTimes48k:
            processFourTimes<Arithmetic, (int) std::size (firstStage48k), (int) std::size (secondStage48k)> (input, gain, output, numChannels, numSamples, shape);
            break;
        case Design::twice:
            processTwice<Arithmetic, (int) std::size (secondStage44k)> (input, gain, output, numChannels, numSamples, shape);
            break;
        case Design::none:
            for (int c = 0; c < numChannels; ++c)
                ShapeKernel<Arithmetic>::run (input[c], gain, output[c], numSamples, shape);
            break;
    }
}

struct OversampledShaperBuilds
{
    [[gnu::noinline]] static void plain (OversampledShaper& shaper, const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept
    {
        shaper.processBuild<PlainArithmetic> (input, gain, output, numChannels, numSamples, shape);
    }

    PLOVERN_TARGET_AVX2_FMA static void fused (OversampledShaper& shaper, const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept
    {
        shaper.processBuild<FusedArithmetic> (input, gain, output, numChannels, numSamples, shape);
    }
};

void OversampledShaper::process (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape, bool fusedBuild) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);

    if (fusedBuild)
        OversampledShaperBuilds::fused (*this, input, gain, output, numChannels, numSamples, shape);
    else
        OversampledShaperBuilds::plain (*this, input, gain, output, numChannels, numSamples, shape);
}
} // namespace varlin
