/*
 * Turns a loudness measurement into one static gain, or refuses with a Failure. The choice is made
 * in a callback passed to renderWithChosenGain, which also records the gain in the caller's
 * outcome.
 */
#include "tools/plovern/LoudnessTarget.h"

#include <cmath>

namespace plovern
{
namespace
{
    juce::String signedDb (double db, const char* unit)
    {
        // Negative numbers bring their own sign: 3 gives "+3.0 dB".
        return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " " + unit;
    }
} // namespace

RenderSummary renderWithTarget (const RenderOptions& options,
                                const LoudnessTarget& target,
                                TargetOutcome& outcome,
                                const RenderProgress& progress)
{
    // A reused outcome must not keep an earlier render's result.
    outcome = {};

    if (! target.enabled)
        return render (options, progress);

    // With a NaN ceiling the comparison further down would be false, letting every peak through.
    if (! std::isfinite (target.lufs) || ! std::isfinite (target.ceilingDbtp))
        throw Failure { "the loudness target and ceiling must be finite numbers" };

    const auto chooseGainDb = [&target, &outcome] (const RenderSummary& measured)
    {
        // Silence measures as -infinity, which would ask for infinite gain.
        if (! std::isfinite (measured.outputLufs))
        {
            const auto reaches = ", so no gain reaches " + juce::String (target.lufs, 1) + " LUFS";

            if (isShorterThanLoudnessBlock (measured))
                throw Failure { "the audio is " + juce::String (juce::roundToInt (1000.0 * (double) measured.numSamples / measured.sampleRate))
                                + " ms long, shorter than the 400 ms block integrated loudness is measured over (EBU R128), so it has no loudness"
                                + reaches };

            throw Failure { "the processed audio is silent (below the loudness gate)" + reaches };
        }

        auto gainDb = target.lufs - measured.outputLufs;
        // Gain in dB adds directly to the peak: from -20 LUFS and -3 dBTP, a -14 target needs +6
        // dB, peaking at +3 dBTP.
        const auto truePeakDb = measured.outputTruePeakDb + gainDb;

        if (truePeakDb > target.ceilingDbtp)
        {
            if (! target.limitToCeiling)
                throw Failure { "reaching " + juce::String (target.lufs, 1) + " LUFS needs " + signedDb (gainDb, "dB")
                                + " of gain, which puts the true peak at " + signedDb (truePeakDb, "dBTP") + ", above the ceiling of "
                                + signedDb (target.ceilingDbtp, "dBTP") + " (lower --target-lufs, raise --ceiling, or add --limit-to-ceiling)" };

            // Continuing that example with a -1 ceiling: +2 dB, ending at -18 LUFS.
            gainDb = target.ceilingDbtp - measured.outputTruePeakDb;
            outcome.limitedByCeiling = true;
        }

        outcome.gainDb = gainDb;
        return gainDb;
    };

    auto summary = renderWithChosenGain (options, chooseGainDb, progress);
    // Stays false if rendering throws, even when gainDb is already set.
    outcome.applied = true;
    return summary;
}
} // namespace plovern
