/*
 * Brings a render to a target loudness in two passes: one measures the processed audio without
 * output gain, the other writes it with the gain that makes up the difference. Gain is taken to
 * move loudness and true peak by the same number of dB, so one measurement is enough to check the
 * ceiling beforehand. Without a target it is a single ordinary render.
 */
#include "tools/plovern/LoudnessTarget.h"

#include "tools/plovern/OutputFile.h"

#include <cmath>

namespace plovern
{
namespace
{
    juce::String signedDb (double db, const char* unit)
    {
        return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " " + unit;
    }
} // namespace

RenderSummary renderWithTarget (const RenderOptions& options,
                                const LoudnessTarget& target,
                                TargetOutcome& outcome,
                                const RenderProgress& progress)
{
    outcome = {};

    if (! target.enabled)
        return render (options, progress);

    // A NaN ceiling would make the later comparison false and so switch the ceiling off unnoticed.
    if (! std::isfinite (target.lufs) || ! std::isfinite (target.ceilingDbtp))
        throw Failure { "the loudness target and ceiling must be finite numbers" };

    // Fail on an unwritable target before the first, silent pass.
    OutputFile::checkWritable (options.output, "output");

    auto measuring = options;
    measuring.measureOnly = true;
    // Any gain in the caller's options is ignored when a target is set: zero here, the computed
    // gain in the second pass.
    measuring.outputGainDb = 0.0f;
    measuring.plot = juce::File();
    measuring.saveState = juce::File();

    // Each pass fills half of the progress, so 0.4 of this one reports 0.2. The wrapper can be
    // called even if the caller gave no callback, hence the check inside.
    const auto measured = render (measuring, [&progress] (double fraction, double seconds)
                                  { if (progress) progress (0.5 * fraction, seconds); });

    if (! std::isfinite (measured.outputLufs))
    {
        const auto reaches = ", so no gain reaches " + juce::String (target.lufs, 1) + " LUFS";

        if (isShorterThanLoudnessBlock (measured))
            throw Failure { "the audio is " + juce::String (juce::roundToInt (1000.0 * (double) measured.numSamples / measured.sampleRate))
                            + " ms long, shorter than the 400 ms block integrated loudness is measured over (EBU R128), so it has no loudness"
                            + reaches };

        throw Failure { "the processed audio is silent (below the loudness gate)" + reaches };
    }

    // Target -14 and measured -20 LUFS need +6 dB, which lifts a true peak of -4 to +2 dBTP.
    auto gainDb = target.lufs - measured.outputLufs;
    const auto truePeakDb = measured.outputTruePeakDb + gainDb;

    if (truePeakDb > target.ceilingDbtp)
    {
        if (! target.limitToCeiling)
            throw Failure { "reaching " + juce::String (target.lufs, 1) + " LUFS needs " + signedDb (gainDb, "dB")
                            + " of gain, which puts the true peak at " + signedDb (truePeakDb, "dBTP") + ", above the ceiling of "
                            + signedDb (target.ceilingDbtp, "dBTP") + " (lower --target-lufs, raise --ceiling, or add --limit-to-ceiling)" };

        // Gives up loudness to keep the peak: with a ceiling of -1 and a peak of -4 dBTP the gain
        // becomes +3 dB, so the example ends at -17 LUFS.
        gainDb = target.ceilingDbtp - measured.outputTruePeakDb;
        outcome.limitedByCeiling = true;
    }

    // Starts from the caller's options again, which brings back the plot and state files cleared
    // for measuring.
    auto writing = options;
    writing.outputGainDb = (float) gainDb;
    const auto firstPassSeconds = (double) measured.numSamples / measured.sampleRate;
    auto summary = render (writing, [&progress, firstPassSeconds] (double fraction, double seconds)
                           { if (progress) progress (0.5 + 0.5 * fraction, firstPassSeconds + seconds); });

    // Set only once the second render has returned, so a failed one is not reported as applied.
    outcome.applied = true;
    outcome.gainDb = gainDb;
    return summary;
}
} // namespace plovern
