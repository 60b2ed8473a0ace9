#include "tools/plovern/Report.h"

#include "tools/plovern/OutputFile.h"

#include <cmath>
#include <ostream>

namespace plovern
{
namespace
{
    // The meters read digital silence as -180 dB; the report says null.
    constexpr double silenceDb = -179.9;

    // Four decimals are far below any meter's accuracy and keep float noise
    // ("-3.000000238") out of the report.
    juce::var number (double value)
    {
        return std::isfinite (value) ? juce::var (std::round (value * 10000.0) / 10000.0) : juce::var();
    }

    juce::var level (double db)
    {
        return db > silenceDb ? number (db) : juce::var();
    }

    juce::var levelsJson (double peakDb, double truePeakDb, double rmsDb, double lufs, double rangeLu)
    {
        auto* levels = new juce::DynamicObject();
        levels->setProperty ("peak_dbfs", level (peakDb));
        levels->setProperty ("true_peak_dbtp", level (truePeakDb));
        levels->setProperty ("rms_dbfs", level (rmsDb));
        levels->setProperty ("integrated_lufs", number (lufs));
        levels->setProperty ("loudness_range_lu", std::isfinite (lufs) ? number (rangeLu) : juce::var());
        return levels;
    }

    juce::var reductionJson (float meanDb, float maxDb)
    {
        auto* reduction = new juce::DynamicObject();
        reduction->setProperty ("mean", number (meanDb));
        reduction->setProperty ("max", number (maxDb));
        return reduction;
    }

    juce::var fileJson (const FileResult& result)
    {
        auto* file = new juce::DynamicObject();
        const auto& s = result.summary;
        const auto ok = result.ok;

        file->setProperty ("input", result.input);
        file->setProperty ("output", result.output != juce::File() ? juce::var (result.output.getFullPathName()) : juce::var());
        file->setProperty ("ok", ok);
        file->setProperty ("error", ok ? juce::var() : juce::var (result.error));

        if (! ok)
            return file;

        file->setProperty ("output_format", s.outputFormat);
        file->setProperty ("sample_rate_hz", number (s.sampleRate));
        file->setProperty ("channels", s.numChannels);
        file->setProperty ("duration_s", number ((double) s.numSamples / s.sampleRate));
        file->setProperty ("input_levels", levelsJson (s.inputPeakDb, s.inputTruePeakDb, s.inputRmsDb, s.inputLufs, s.inputRangeLu));
        file->setProperty ("output_levels", levelsJson (s.outputPeakDb, s.outputTruePeakDb, s.outputRmsDb, s.outputLufs, s.outputRangeLu));
        file->setProperty ("fet_reduction_db", reductionJson (s.fetMeanDb, s.fetMaxDb));
        file->setProperty ("opto_reduction_db", reductionJson (s.optoMeanDb, s.optoMaxDb));
        file->setProperty ("gain_match", s.gainMatchOn);
        file->setProperty ("match_gain_db", number (s.finalMatchGainDb));
        file->setProperty ("clipped", s.clipped);

        if (result.targetOutcome.applied)
        {
            auto* target = new juce::DynamicObject();
            target->setProperty ("target_lufs", number (result.target.lufs));
            target->setProperty ("ceiling_dbtp", number (result.target.ceilingDbtp));
            target->setProperty ("gain_db", number (result.targetOutcome.gainDb));
            target->setProperty ("limited_to_ceiling", result.targetOutcome.limitedByCeiling);
            file->setProperty ("loudness_target", target);
        }
        else
        {
            file->setProperty ("loudness_target", juce::var());
        }

        file->setProperty ("settings", settingsJson (s.settings));
        return file;
    }
} // namespace

juce::var settingsJson (const EffectiveSettings& settings)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("title", settings.title());
    object->setProperty ("preset", settings.presetName.isNotEmpty() ? juce::var (settings.presetName) : juce::var());
    object->setProperty ("edited", settings.edited);

    auto* parameters = new juce::DynamicObject();

    for (const auto& value : settings.values)
    {
        auto* parameter = new juce::DynamicObject();
        parameter->setProperty ("name", value.name);
        parameter->setProperty ("value", number (value.value));
        parameter->setProperty ("unit", value.unit);
        parameter->setProperty ("text", value.text);
        parameters->setProperty (value.id, parameter);
    }

    object->setProperty ("parameters", parameters);
    return object;
}

juce::var reportJson (const juce::Array<FileResult>& results)
{
    auto* report = new juce::DynamicObject();
    report->setProperty ("report", "plovern render");
    report->setProperty ("version", reportVersion);

    juce::Array<juce::var> files;
    int failed = 0;

    for (const auto& result : results)
    {
        files.add (fileJson (result));
        failed += result.ok ? 0 : 1;
    }

    report->setProperty ("failed", failed);
    report->setProperty ("files", files);
    return report;
}

juce::String toJsonText (const juce::var& value)
{
    return juce::JSON::toString (value, false, 6) + "\n";
}

void writeTextOutput (const juce::String& path, const juce::String& text, std::ostream& standardOutput, const juce::String& what)
{
    if (path == "-")
    {
        if (! (standardOutput << text << std::flush))
            throw Failure { "writing the " + what + " to standard output failed (closed or full)" };

        return;
    }

    const auto file = path.startsWith ("~/") ? juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2))
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    OutputFile output (file, what);
    auto stream = output.openStream();

    const auto written = stream->writeText (text, false, false, nullptr);
    stream->flush();

    if (! written)
        throw Failure { "writing the " + what + " '" + file.getFullPathName() + "' failed" };

    // commit() throws if any write, the sync or the close failed.
    stream.reset();
    output.commit();
}
} // namespace plovern
