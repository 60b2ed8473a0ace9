#include "dsp/OversampledStages.h"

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

    constexpr int historyLength = OversampledStages::historyLength;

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

        // output = scale shape (input gain) - subtract.
        static void runScaled (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape, float scale, const float* subtract) noexcept
        {
            vec::shapedTanh (input, gain, output, numValues, shape);

            for (int i = 0; i < numValues; ++i)
                output[i] = scale * output[i] - subtract[i];
        }
    };

    template <>
    struct ShapeKernel<FusedArithmetic>
    {
        PLOVERN_ALWAYS_INLINE static void run (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape) noexcept
        {
            vec::avx2fma::shapedTanh (input, gain, output, numValues, shape);
        }

        PLOVERN_ALWAYS_INLINE static void runScaled (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape, float scale, const float* subtract) noexcept
        {
            vec::avx2fma::shapedTanhScaled (input, gain, output, numValues, shape, scale, subtract);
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
OversampledStages::Design OversampledStages::designFor (double sampleRate) noexcept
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
int OversampledStages::latencyOf (Design design) noexcept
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

int OversampledStages::factorOf (Design design) noexcept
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

int OversampledStages::latencyFor (double sampleRate) noexcept
{
    return latencyOf (designFor (sampleRate));
}

int OversampledStages::largestLatency() noexcept
{
    auto largest = 0;

    for (const auto design : { Design::fourTimes44k, Design::fourTimes48k, Design::twice, Design::none })
        largest = std::max (largest, latencyOf (design));

    return largest;
}

void OversampledStages::prepare (double sampleRate) noexcept
{
    design = designFor (sampleRate);
    reset();
}

void OversampledStages::reset() noexcept
{
    for (auto& channel : history)
        for (auto& stream : channel)
            std::fill (std::begin (stream), std::end (stream), 0.0f);

    for (int slot = 0; slot < numSlots; ++slot)
        restartSlot (slot);

    mixHistory.started = false;
}

void OversampledStages::restartSlot (int slot) noexcept
{
    auto& kept = slots[slot];
    kept.gain.started = false;

    for (auto& removed : kept.removed)
        removed.started = false;

    // A share of one is the stage's output alone, as without a crossfade.
    std::fill (std::begin (kept.amount.values), std::end (kept.amount.values), 1.0f);
    kept.amount.started = true;
    kept.amountWhole = true;
}

int OversampledStages::factor() const noexcept
{
    return factorOf (design);
}

int OversampledStages::latencySamples() const noexcept
{
    return latencyOf (design);
}

namespace
{
    // A control signal (a gain, a share) at each high-rate phase, interpolated
    // along a straight line between host samples, and as late as the signal's
    // way up: `delay` high-rate samples at `factor` times the host's rate. The
    // controls are smooth next to the audio, and a straight line passes a
    // steady value exactly.
    template <typename Arithmetic, int factor, int delay>
    PLOVERN_ALWAYS_INLINE inline void interpolate (const float* g, float* __restrict out, int phase, int numSamples) noexcept
    {
        const auto back = delay - phase; // high-rate samples behind host sample n
        const auto whole = back / factor;
        const auto later = (float) (back % factor) / (float) factor; // the share of the sample before
        const auto* nearer = g - whole;
        const auto* further = g - whole - 1;

        for (int i = 0; i < numSamples; ++i)
            out[i] = Arithmetic::mulAdd (later, further[i], (1.0f - later) * nearer[i]);
    }

    // `values` at every phase, with the history kept in `kept`; a control with
    // no history yet starts from its first value.
    template <typename Arithmetic, int factor, int delay, typename History>
    PLOVERN_ALWAYS_INLINE inline void interpolateKept (History& kept, const float* values, float (&out)[(size_t) factor][subBlockSize], int numSamples) noexcept
    {
        constexpr int lookback = delay / factor + 1;
        static_assert (lookback <= historyLength);

        if (! kept.started)
        {
            std::fill (std::begin (kept.values), std::end (kept.values), values[0]);
            kept.started = true;
        }

        Stream stream;
        stream.load<lookback> (kept.values);
        std::memcpy (stream.at(), values, sizeof (float) * (size_t) numSamples);

        for (int q = 0; q < factor; ++q)
            interpolate<Arithmetic, factor, delay> (stream.at(), out[q], q, numSamples);

        stream.keep<lookback> (kept.values, numSamples);
    }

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

    // Four times, through two half-bands: one channel's streams for a sub-block,
    // loaded from and kept back into its history.
    template <typename Arithmetic, int firstPairs, int secondPairs>
    struct FourTimes
    {
        static constexpr int factor = 4;
        static constexpr int k1 = firstPairs - 1;
        static constexpr int k2 = secondPairs - 1;
        static_assert (2 * k1 + 1 <= historyLength && k1 + k2 + 1 <= historyLength, "the history holds what the filters look back at");

        // The signal's way up: 2 k1 + 1 2x samples, then 2 k2 + 1 4x samples.
        static constexpr int upDelay = 2 * (2 * k1 + 1) + 2 * k2 + 1;

        // How far back each stream's readers reach (see upFourTimes, downFourTimes).
        static constexpr int inputLookback = 2 * k1 + 1;
        static constexpr int upLookback = k2;
        static constexpr int shapedLookback = k2 + 1;
        static constexpr int downEvenLookback = k1;
        static constexpr int downOddLookback = 2 * k1 + 1;

        static constexpr bool is44k = firstPairs == (int) std::size (firstStage44k);

        Stream streams[OversampledStages::streamsPerChannel];
        float v0[subBlockSize], v2[subBlockSize];
        const float* phase[4] {};
        float* shaped[4] { streams[shaped0].at(), streams[shaped1].at(), streams[shaped2].at(), streams[shaped3].at() };

        using History = float[OversampledStages::streamsPerChannel][historyLength];

        PLOVERN_ALWAYS_INLINE void up (const History& kept, const float* input, int numSamples) noexcept
        {
            streams[inputStream].load<inputLookback> (kept[inputStream]);
            streams[upEven].load<upLookback> (kept[upEven]);

            for (int s = shaped0; s <= shaped3; ++s)
                streams[s].load<shapedLookback> (kept[s]);

            streams[downEven].load<downEvenLookback> (kept[downEven]);
            streams[downOdd].load<downOddLookback> (kept[downOdd]);

            auto* x = streams[inputStream].at();
            std::memcpy (x, input, sizeof (float) * (size_t) numSamples);
            upFourTimes<Arithmetic, firstPairs, secondPairs> (x, streams[upEven].at(), first(), secondEven(), v0, v2, phase, numSamples);
        }

        PLOVERN_ALWAYS_INLINE void down (History& kept, float* output, int numSamples) noexcept
        {
            downFourTimes<Arithmetic, firstPairs, secondPairs> (shaped, streams[downEven].at(), streams[downOdd].at(), first(), secondEven(), output, numSamples);

            streams[inputStream].keep<inputLookback> (kept[inputStream], numSamples);
            streams[upEven].keep<upLookback> (kept[upEven], numSamples);

            for (int s = shaped0; s <= shaped3; ++s)
                streams[s].keep<shapedLookback> (kept[s], numSamples);

            streams[downEven].keep<downEvenLookback> (kept[downEven], numSamples);
            streams[downOdd].keep<downOddLookback> (kept[downOdd], numSamples);
        }

        static const float* first() noexcept { return is44k ? firstStage44k : firstStage48k; }
        static const float* secondEven() noexcept { return is44k ? secondStage44kEven.data() : secondStage48kEven.data(); }
    };

    // Twice: one half-band up (even samples its even taps, odd ones the input k
    // samples back) and the same one down.
    template <typename Arithmetic, int pairs>
    struct Twice
    {
        static constexpr int factor = 2;
        static constexpr int k = pairs - 1;
        static_assert (2 * k + 2 <= historyLength);

        // The signal's way up: 2 k + 1 2x samples.
        static constexpr int upDelay = 2 * k + 1;
        static constexpr int signalLookback = 2 * k + 1;

        Stream x, w0, w1;
        float v0[subBlockSize];
        const float* phase[2] {};
        float* shaped[2] { w0.at(), w1.at() };

        using History = float[OversampledStages::streamsPerChannel][historyLength];

        PLOVERN_ALWAYS_INLINE void up (const History& kept, const float* input, int numSamples) noexcept
        {
            x.load<signalLookback> (kept[inputStream]);
            w0.load<signalLookback> (kept[shaped0]);
            w1.load<k + 1> (kept[shaped1]);
            std::memcpy (x.at(), input, sizeof (float) * (size_t) numSamples);

            samePairs<Arithmetic, pairs> (x.at(), secondStage44k, v0, numSamples);
            phase[0] = v0;
            phase[1] = x.at() - k;
        }

        PLOVERN_ALWAYS_INLINE void down (History& kept, float* output, int numSamples) noexcept
        {
            samePairsDown<Arithmetic, pairs> (w0.at(), secondStage44k, w1.at() - k - 1, output, numSamples);

            x.keep<signalLookback> (kept[inputStream], numSamples);
            w0.keep<signalLookback> (kept[shaped0], numSamples);
            w1.keep<k + 1> (kept[shaped1], numSamples);
        }
    };

    // A pass's controls at each phase.
    template <int factor>
    struct PassControls
    {
        float gain[(size_t) factor][subBlockSize];
        const float* removed = nullptr; // the channel's, at every phase
        float amount[(size_t) factor][subBlockSize];
        bool crossfaded = false;
    };

    // One stage at the high rate, phase by phase: out = the output gain times
    // shape (in gain), less what the DC blocker removes at the host's rate, and
    // crossfaded with `in` by the stage's share where it has one.
    template <typename Arithmetic, int factor>
    PLOVERN_ALWAYS_INLINE inline void runPass (const OversampledStages::Pass& pass, const PassControls<factor>& controls, const float* const (&in)[(size_t) factor], float* const (&out)[(size_t) factor], int numSamples) noexcept
    {
        const auto outputGain = pass.outputGain;

        for (int q = 0; q < factor; ++q)
        {
            const auto* removed = controls.removed;
            const auto* x = in[q];
            auto* y = out[q];

            if (! controls.crossfaded)
            {
                ShapeKernel<Arithmetic>::runScaled (x, controls.gain[q], y, numSamples, pass.shape, outputGain, removed);
                continue;
            }

            ShapeKernel<Arithmetic>::run (x, controls.gain[q], y, numSamples, pass.shape);
            const auto* amount = controls.amount[q];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto wet = Arithmetic::mulAdd (outputGain, y[i], -removed[i]);
                y[i] = Arithmetic::mulAdd (amount[i], wet - x[i], x[i]);
            }
        }
    }
} // namespace

template <typename Arithmetic, typename Filters>
PLOVERN_ALWAYS_INLINE inline void OversampledStages::processWith (const float* const* input, float* const* output, int numChannels, int numSamples, const Pass* first, const Pass* second, const float* mix) noexcept
{
    constexpr int factor = Filters::factor;
    constexpr auto phases = (size_t) factor;
    constexpr int delay = Filters::upDelay;
    constexpr int lookback = delay / factor + 1;

    const Pass* passes[2] { first, second };
    PassControls<factor> controls[2];

    for (int p = 0; p < 2; ++p)
    {
        if (passes[p] == nullptr)
            continue;

        auto& kept = slots[passes[p]->slot];
        auto& pass = controls[p];
        interpolateKept<Arithmetic, factor, delay> (kept.gain, passes[p]->gain, pass.gain, numSamples);

        // After a crossfade, the shares of one that follow it still meet its
        // last shares in the interpolation.
        const auto* amount = passes[p]->amount;
        float ones[subBlockSize];

        if (amount == nullptr && ! kept.amountWhole)
        {
            std::fill_n (ones, numSamples, 1.0f);
            amount = ones;
        }

        pass.crossfaded = amount != nullptr;

        if (pass.crossfaded)
        {
            interpolateKept<Arithmetic, factor, delay> (kept.amount, amount, pass.amount, numSamples);
            kept.amountWhole = std::all_of (kept.amount.values + historyLength - lookback, kept.amount.values + historyLength, [] (float share)
                                            { return share == 1.0f; });
        }
    }

    float mixPhases[phases][subBlockSize];

    if (mix != nullptr)
        interpolateKept<Arithmetic, factor, delay> (mixHistory, mix, mixPhases, numSamples);

    // The last pass of a series writes straight into the streams going down.
    const auto lastInSeries = second != nullptr ? 1 : (first != nullptr ? 0 : -1);

    for (int c = 0; c < numChannels; ++c)
    {
        Filters filters;
        filters.up (history[c], input[c], numSamples);

        // What the DC blockers removed changes by a few hertz: each phase takes
        // the value of the host sample nearest to it.
        Stream removed[2];

        for (int p = 0; p < 2; ++p)
        {
            if (passes[p] != nullptr)
            {
                auto& kept = slots[passes[p]->slot].removed[c];
                const auto* values = passes[p]->removedByDcBlocker[c];

                if (! kept.started)
                {
                    std::fill (std::begin (kept.values), std::end (kept.values), values[0]);
                    kept.started = true;
                }

                removed[p].load<lookback> (kept.values);
                std::memcpy (removed[p].at(), values, sizeof (float) * (size_t) numSamples);
                removed[p].keep<lookback> (kept.values, numSamples);
                controls[p].removed = removed[p].at() - (delay + factor / 2) / factor;
            }
        }

        float scratch[2][phases][subBlockSize];
        float* firstOut[phases];
        float* secondOut[phases];
        const float* secondIn[phases];

        for (int q = 0; q < factor; ++q)
        {
            firstOut[q] = scratch[0][q];
            secondOut[q] = scratch[1][q];
            secondIn[q] = scratch[0][q];
        }

        const float* const* in = filters.phase;

        if (mix == nullptr)
        {
            if (first != nullptr)
                runPass<Arithmetic, factor> (*first, controls[0], filters.phase, lastInSeries == 0 ? filters.shaped : firstOut, numSamples);

            if (second != nullptr)
            {
                if (first != nullptr)
                    runPass<Arithmetic, factor> (*second, controls[1], secondIn, filters.shaped, numSamples);
                else
                    runPass<Arithmetic, factor> (*second, controls[1], filters.phase, filters.shaped, numSamples);
            }

            if (lastInSeries < 0)
                for (int q = 0; q < factor; ++q)
                    std::memcpy (filters.shaped[q], in[q], sizeof (float) * (size_t) numSamples);
        }
        else
        {
            if (first != nullptr)
                runPass<Arithmetic, factor> (*first, controls[0], filters.phase, firstOut, numSamples);

            if (second != nullptr)
                runPass<Arithmetic, factor> (*second, controls[1], filters.phase, secondOut, numSamples);

            for (int q = 0; q < factor; ++q)
            {
                const auto* a = first != nullptr ? firstOut[q] : in[q];
                const auto* b = second != nullptr ? secondOut[q] : in[q];
                const auto* w = mixPhases[q];
                auto* y = filters.shaped[q];

                for (int i = 0; i < numSamples; ++i)
                    y[i] = a[i] * (1.0f - w[i]) + b[i] * w[i];
            }
        }

        filters.down (history[c], output[c], numSamples);
    }
}

template <typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline void OversampledStages::processBuild (const float* const* input, float* const* output, int numChannels, int numSamples, const Pass* first, const Pass* second, const float* mix) noexcept
{
    switch (design)
    {
        case Design::fourTimes44k:
            processWith<Arithmetic, FourTimes<Arithmetic, (int) std::size (firstStage44k), (int) std::size (secondStage44k)>> (input, output, numChannels, numSamples, first, second, mix);
            break;
        case Design::fourTimes48k:
            processWith<Arithmetic, FourTimes<Arithmetic, (int) std::size (firstStage48k), (int) std::size (secondStage48k)>> (input, output, numChannels, numSamples, first, second, mix);
            break;
        case Design::twice:
            processWith<Arithmetic, Twice<Arithmetic, (int) std::size (secondStage44k)>> (input, output, numChannels, numSamples, first, second, mix);
            break;
        case Design::none:
            break;
    }
}

struct OversampledStagesBuilds
{
    [[gnu::noinline]] static void plain (OversampledStages& stages, const float* const* input, float* const* output, int numChannels, int numSamples, const OversampledStages::Pass* first, const OversampledStages::Pass* second, const float* mix) noexcept
    {
        stages.processBuild<PlainArithmetic> (input, output, numChannels, numSamples, first, second, mix);
    }

    PLOVERN_TARGET_AVX2_FMA static void fused (OversampledStages& stages, const float* const* input, float* const* output, int numChannels, int numSamples, const OversampledStages::Pass* first, const OversampledStages::Pass* second, const float* mix) noexcept
    {
        stages.processBuild<FusedArithmetic> (input, output, numChannels, numSamples, first, second, mix);
    }
};

void OversampledStages::process (const float* const* input, float* const* output, int numChannels, int numSamples, const Pass* first, const Pass* second, const float* mix, bool fusedBuild) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);

    if (fusedBuild)
        OversampledStagesBuilds::fused (*this, input, output, numChannels, numSamples, first, second, mix);
    else
        OversampledStagesBuilds::plain (*this, input, output, numChannels, numSamples, first, second, mix);
}
} // namespace varlin
