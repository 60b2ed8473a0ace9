#pragma once

#include "dsp/OversampledStages.h"
#include "engine/BlockSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace engine
{
// The two stages and how a block passes through them: in series (either order)
// or in parallel, with the balance between them ramped. The signal is processed
// in place; the stages' peak gain reductions come back for the meters.
class StageRouter
{
public:
    struct GainReductionDb
    {
        float fet = 0.0f;
        float opto = 0.0f;
    };

    void prepare (double sampleRate, int maxBlockSize, int numChannels, float balance);
    void reset() noexcept;

    // Grows the scratch buffers for a block larger than prepared (this allocates).
    void ensureCapacity (int numChannels, int numSamples);

    void setParameters (const BlockSettings& settings) noexcept;
    GainReductionDb process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Rests a stage whose filters or gain reduction hold a NaN or an infinity.
    void clearNonFiniteState() noexcept;

    // How much later the output is than the input: at high quality, the
    // oversampling filters' latency, whatever the routing, balance and
    // switches (so that none of them moves the output in time).
    int latencySamples() const noexcept { return oversampling ? oversampledStages.latencySamples() : 0; }

    static constexpr double balanceRampSeconds = 0.03;

private:
    void processParallel (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept;
    void processSeries (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept;
    void processOversampled (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept;
    void runParallel (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept;
    void runSeries (float* const* channels, int numChannels, int numSamples, bool fetWhole, bool optoWhole, GainReductionDb& reductionDb) noexcept;
    void followBalance (int numSamples, bool& fetWhole, bool& optoWhole) noexcept;
    void settleShares() noexcept;

    template <typename Stage>
    float runStageShared (Stage& stage, const float* amount, bool whole, float* const* channels, int numChannels, int numSamples) noexcept;
    void followQuality (bool shouldOversample) noexcept;

    // The stages' slots in the oversampled pass.
    static constexpr int fetSlot = 0;
    static constexpr int optoSlot = 1;

    varlin::FetStage fet;
    varlin::OptoStage opto;
    bool fetOn = true;
    bool optoOn = true;
    params::Routing routing = params::Routing::fetThenOpto;
    juce::SmoothedValue<float> balanceSmoothed;
    // Each stage's series share at the balance's target, where the balance
    // rests between moves: taken when the target changes, not every block.
    float settledFetShare = 1.0f;
    float settledOptoShare = 1.0f;

    // The Opto path's copy of the input in parallel; a stage's input while it is
    // crossfaded with it in series.
    juce::AudioBuffer<float> parallelBuffer;
    juce::AudioBuffer<float> stageInputBuffer;
    // Per sample, how much of each stage's output is kept in series.
    std::vector<float> fetAmount;
    std::vector<float> optoAmount;

    // Parallel at high quality: per sample, the Opto path's share; the input,
    // which the oversampled pass takes up.
    std::vector<float> optoMix;
    juce::AudioBuffer<float> oversamplingInput;

    // At high quality, where the rate allows, both stages run at the host's
    // rate as ever, and their saturations again, oversampled, in one pass:
    // the output is the oversampled one.
    varlin::OversampledStages oversampledStages;
    bool highQuality = false;
    bool oversampling = false;
};
} // namespace engine
