#pragma once

#include "dsp/SubBlocks.h"
#include "dsp/VectorMath.h"

namespace varlin
{
// A stage's saturation run oversampled, for up to two channels that share one
// gain: the signal is taken up to four times the host's rate (twice at 88.2
// and 96 kHz) through linear-phase half-band filters, multiplied there by the
// gain (interpolated) and shaped, and the result brought back down through the
// same filters. What the shape adds above the host's band is filtered out
// instead of folding back into it as inharmonic tones. The filters pass the
// band to 20 kHz within +-0.1 dB and delay the signal by a whole number of host
// samples, latencyFor() the rate; the gain is computed at the host's rate, so
// the reduction is the same as without oversampling.
//
// Every stream of an oversampled signal is kept as the host-rate streams of
// its phases (the 4x signal as four streams of every fourth sample), so each
// filter is plain vector code over host-rate arrays.
class OversampledShaper
{
public:
    // The delay of the filters, in host samples.
    static int latencyFor (double sampleRate) noexcept;

    // The largest delay at any rate.
    static int largestLatency() noexcept;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // 4 below 88 kHz, 2 below 100 kHz, 1 (no oversampling, no latency) above.
    int factor() const noexcept;
    int latencySamples() const noexcept;

    // output[c][i] = shape (input[c][i] gain[i]), oversampled, for numSamples up
    // to subBlockSize; `output` may be `input`. Built for AVX2 and FMA where
    // `fusedBuild` says so (see StageBuilds), else for any x86-64.
    void process (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape, bool fusedBuild) noexcept;

    // Each stream's history: the last samples a filter looks back at.
    static constexpr int historyLength = 32;
    static constexpr int streamsPerChannel = 8;

private:
    friend struct OversampledShaperBuilds;

    enum class Design
    {
        none,
        fourTimes44k,
        fourTimes48k,
        twice
    };

    static Design designFor (double sampleRate) noexcept;
    static int latencyOf (Design design) noexcept;
    static int factorOf (Design design) noexcept;

    template <typename Arithmetic, int firstPairs, int secondPairs>
    void processFourTimes (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept;
    template <typename Arithmetic, int pairs>
    void processTwice (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept;
    template <typename Arithmetic>
    void processBuild (const float* const* input, const float* gain, float* const* output, int numChannels, int numSamples, const vec::TanhShape& shape) noexcept;

    Design design = Design::none;
    float history[2][streamsPerChannel][historyLength] {};
    float gainHistory[historyLength] {};
};
} // namespace varlin
