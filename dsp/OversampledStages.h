#pragma once

#include "dsp/SubBlocks.h"
#include "dsp/VectorMath.h"

#include <vector>

namespace varlin
{
// What a stage's host-rate block leaves for its saturation to run again at a
// higher rate: per sample, the gain into the shape (the stage's input gain
// included) and, per channel, what its DC blocker took away (the output gain
// times the shaped signal, less the stage's output), a signal of a few hertz
// that carries over to the higher rate as it is. Sized when prepared.
struct StageTap
{
    std::vector<float> gain;
    std::vector<float> removedByDcBlocker[2];
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    vec::TanhShape shape { 0.0f, 1.0f, 0.0f, 1.0f };
    // How much of the block its sub-blocks have written so far.
    int written = 0;

    // Allocates: on the message thread, or for a block larger than prepared.
    void ensureCapacity (int numSamples)
    {
        if ((int) gain.size() >= numSamples)
            return;

        gain.resize ((size_t) numSamples);

        for (auto& removed : removedByDcBlocker)
            removed.resize ((size_t) numSamples);
    }

    int capacity() const noexcept { return (int) gain.size(); }
};

// Both stages' saturations run oversampled in one pass, for up to two
// channels: the signal is taken up to four times the host's rate (twice at
// 88.2 and 96 kHz) through linear-phase half-band filters, passes each stage's
// gain and shape there (its gain computed at the host's rate, from the same
// signals as without oversampling, and interpolated), and comes back down
// through the same filters once. What the shapes add above the host's band is
// filtered out instead of folding back into it as inharmonic tones. The
// filters pass the band to 20 kHz within +-0.05 dB and delay the signal by a
// whole number of host samples, latencyFor() the rate, whatever the routing.
//
// Every stream of an oversampled signal is kept as the host-rate streams of
// its phases (the 4x signal as four streams of every fourth sample), so each
// filter is plain vector code over host-rate arrays.
class OversampledStages
{
public:
    // One stage's pass at the high rate, over the samples being processed: its
    // gain, what its DC blockers removed, its output gain and shape (see
    // StageTap), and per sample the share of its output kept in series
    // (nullptr: all of it). Each stage has a slot of its own for the controls'
    // history.
    struct Pass
    {
        const float* gain = nullptr;
        const float* removedByDcBlocker[2] {};
        float outputGain = 1.0f;
        vec::TanhShape shape { 0.0f, 1.0f, 0.0f, 1.0f };
        const float* amount = nullptr;
        int slot = 0;
    };

    static constexpr int numSlots = 2;

    // The delay of the filters, in host samples.
    static int latencyFor (double sampleRate) noexcept;

    // The largest delay at any rate.
    static int largestLatency() noexcept;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // A stage that was off: its controls start again from their next values.
    void restartSlot (int slot) noexcept;

    // 4 below 88 kHz, 2 below 100 kHz, 1 (no oversampling, no latency) above.
    int factor() const noexcept;
    int latencySamples() const noexcept;

    // output = the passes run over `input` at the high rate and brought back
    // down, for numSamples up to subBlockSize; `output` may be `input`. In
    // series (`mix` null) the second pass takes the first one's output; in
    // parallel both take the input, and mix[i] is the second one's share. A
    // null pass is a stage that is off. Built for AVX2 and FMA where
    // `fusedBuild` says so (see StageBuilds), else for any x86-64.
    void process (const float* const* input, float* const* output, int numChannels, int numSamples, const Pass* first, const Pass* second, const float* mix, bool fusedBuild) noexcept;

    // Each stream's history: the last samples a filter looks back at.
    static constexpr int historyLength = 32;
    static constexpr int streamsPerChannel = 8;

private:
    friend struct OversampledStagesBuilds;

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

    // A control signal at the host's rate, with the values its interpolation
    // looks back at; `started` false until it has had a value since a reset.
    struct ControlHistory
    {
        float values[historyLength] {};
        bool started = false;
    };

    struct SlotHistory
    {
        ControlHistory gain;
        ControlHistory removed[2];
        ControlHistory amount;
        // Every share the amount's interpolation still looks back at is one.
        bool amountWhole = true;
    };

    template <typename Arithmetic, typename Filters>
    void processWith (const float* const* input, float* const* output, int numChannels, int numSamples, const Pass* first, const Pass* second, const float* mix) noexcept;
    template <typename Arithmetic>
    void processBuild (const float* const* input, float* const* output, int numChannels, int numSamples, const Pass* first, const Pass* second, const float* mix) noexcept;

    Design design = Design::none;
    float history[2][streamsPerChannel][historyLength] {};
    SlotHistory slots[numSlots];
    ControlHistory mixHistory;
};
} // namespace varlin
