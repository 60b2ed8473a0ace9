/*
 * Builds the JSON report of a run from its FileResults and writes finished text to a file or to
 * standard output. reportJson() makes one object per file through fileJson(), whose helpers turn
 * levels, reductions, settings and warnings into nested objects; toJsonText() then makes text of
 * the tree and writeTextOutput() delivers it. Numbers pass through jsonNumber(), which rounds or
 * shortens them and gives null for what JSON cannot express, such as infinity or NaN.
 */
#include "tools/plovern/Report.h"

#include "tools/plovern/OutputFile.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace plovern
{
namespace
{
    // A number written as the given text. JUCE writes a double with 17
    // significant digits (-9.8388 as -9.838800000000001, a float's 0.1 as
    // 0.1000000014901161); the report writes what the summary rounded to.
    class NumberText : public juce::DynamicObject
    {
    public:
        explicit NumberText (const juce::String& numberText)
            : text (numberText) {}

        // Written without quotes, so a JSON reader sees a number and not a string. The text must
        // therefore be a valid JSON number by itself.
        void writeAsJSON (juce::OutputStream& out, int, bool, int) override { out << text; }

    private:
        juce::String text;
    };

    // The limit lies just below 2^53, about 9.007e15, up to which a double holds every integer
    // exactly, and it keeps the casts to int64 in range. Infinity fails the limit and NaN fails
    // the comparison.
    bool isWholeNumber (double value)
    {
        return value == std::floor (value) && std::abs (value) < 9.0e15;
    }

    // The meters read digital silence as -180 dB; the report says null.
    constexpr double silenceDb = -179.9;

    // Four decimals are far below any meter's accuracy and keep float noise
    // ("-3.000000238") out of the report.
    juce::var number (double value)
    {
        return jsonNumber (value, 4);
    }

    // The threshold sits slightly above the meters' -180 floor to leave room for rounding, so -180
    // becomes null while a real -120 is kept. NaN also fails the comparison and becomes null.
    juce::var level (double db)
    {
        return db > silenceDb ? number (db) : juce::var();
    }

    juce::var levelsJson (double peakDb, double truePeakDb, double rmsDb, double lufs, double rangeLu)
    {
        // Nothing owns the new object until it is returned; the juce::var made from the pointer
        // then holds a counted reference and frees it.
        auto* levels = new juce::DynamicObject();
        levels->setProperty ("peak_dbfs", level (peakDb));
        levels->setProperty ("true_peak_dbtp", level (truePeakDb));
        levels->setProperty ("rms_dbfs", level (rmsDb));
        levels->setProperty ("integrated_lufs", number (lufs));
        // Without a measurable loudness the range would read as 0, which looks like a perfectly
        // even file, so it is null too.
        levels->setProperty ("loudness_range_lu", std::isfinite (lufs) ? number (rangeLu) : juce::var());
        return levels;
    }

    // Mean first, then maximum. Both are floats, so the compiler would not notice if a caller
    // swapped them.
    juce::var reductionJson (float meanDb, float maxDb)
    {
        auto* reduction = new juce::DynamicObject();
        reduction->setProperty ("mean", number (meanDb));
        reduction->setProperty ("max", number (maxDb));
        return reduction;
    }

    juce::var warningJson (const juce::String& code, const juce::String& message)
    {
        auto* warning = new juce::DynamicObject();
        warning->setProperty ("code", code);
        warning->setProperty ("message", message);
        return warning;
    }

    // What the text summary says besides its figures: the warnings printed on
    // standard error and the summary's notes.
    juce::var warningsJson (const FileResult& result)
    {
        const auto& s = result.summary;
        juce::Array<juce::var> warnings;

        for (const auto& warning : s.warnings)
            warnings.add (warningJson (warning.code, warning.message));

        // The same condition as the note in formatSummary(), so the report and the printed text
        // agree on when a file is too short. A long silent file gets no warning here; its loudness
        // is simply null.
        if (isShorterThanLoudnessBlock (s) && ! std::isfinite (s.outputLufs))
            warnings.add (warningJson ("too_short_for_loudness",
                                       juce::String (juce::roundToInt ((double) s.numSamples / s.sampleRate * 1000.0))
                                           + " ms is too short to measure loudness (EBU R128 needs 400 ms)"));

        if (s.clipped)
            warnings.add (warningJson ("clipped", "the output peaks above 0 dBFS and was clipped in the " + s.outputFormat + " file"));

        // The true peak limit won over the loudness target: the gain stopped at the ceiling and
        // the target was not reached.
        if (result.targetOutcome.limitedByCeiling)
            warnings.add (warningJson ("limited_by_ceiling", "the true peak reached the " + juce::String (result.target.ceilingDbtp, 1) + " dBTP ceiling first, so the output is below the loudness target"));

        return warnings;
    }

    juce::var fileJson (const FileResult& result)
    {
        auto* file = new juce::DynamicObject();
        const auto& s = result.summary;
        const auto ok = result.ok;

        file->setProperty ("input", result.input);
        // Null instead of an empty string when the result has no output path.
        file->setProperty ("output", result.output != juce::File() ? juce::var (result.output.getFullPathName()) : juce::var());
        file->setProperty ("ok", ok);
        file->setProperty ("error", ok ? juce::var() : juce::var (result.error));

        // A failed file has just the four keys above. The rest needs a completed summary: with the
        // default sample rate of 0, the duration below would be a division by zero.
        if (! ok)
            return file;

        file->setProperty ("output_format", s.outputFormat);
        // With 0 decimals a rate of 44100.0 is written as the integer 44100.
        file->setProperty ("sample_rate_hz", jsonNumber (s.sampleRate, 0));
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
            // The key is present with null when no target was applied, so a script can tell "no
            // target" from a missing key.
            file->setProperty ("loudness_target", juce::var());
        }

        file->setProperty ("settings", settingsJson (s.settings));
        file->setProperty ("warnings", warningsJson (result));
        return file;
    }
} // namespace

juce::var jsonNumber (double value, int decimals)
{
    if (! std::isfinite (value))
        return {};

    const auto scale = std::pow (10.0, decimals);
    const auto rounded = std::round (value * scale) / scale;

    if (isWholeNumber (rounded))
        return juce::var ((juce::int64) rounded);

    // Drops the padding zeros, so "0.5000" becomes "0.5".
    return new NumberText (juce::String (rounded, decimals).trimCharactersAtEnd ("0"));
}

// For values that must be kept exactly, such as parameter settings, so nothing is rounded to fixed
// decimals: 0.1f is written as 0.1 and 3.0f as 3.
juce::var jsonNumber (float value)
{
    if (! std::isfinite (value))
        return {};

    if (isWholeNumber (value))
        return juce::var ((juce::int64) value);

    // The shortest text that reads back as the same float.
    char text[32] {};
    // One byte is held back for the terminator set on the next line, because to_chars does not
    // write one. The shortest form of a float fits well within the remaining 31; it may use an
    // exponent, as in 1e-05, which JSON allows.
    const auto written = std::to_chars (text, text + sizeof (text) - 1, value);
    *written.ptr = 0;
    return new NumberText (text);
}

juce::var settingsJson (const EffectiveSettings& settings)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("title", settings.title());
    // Null when the settings have no preset name.
    object->setProperty ("preset", settings.presetName.isNotEmpty() ? juce::var (settings.presetName) : juce::var());
    object->setProperty ("edited", settings.edited);

    auto* parameters = new juce::DynamicObject();

    for (const auto& value : settings.values)
    {
        auto* parameter = new juce::DynamicObject();
        parameter->setProperty ("name", value.name);
        parameter->setProperty ("value", jsonNumber (value.value));
        parameter->setProperty ("unit", value.unit);
        parameter->setProperty ("text", value.text);
        // Keyed by the parameter's id, so a script can look one up directly; a repeated id would
        // replace the earlier entry.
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
        // A failed file is counted and still listed, so the files array has one entry per result.
        // No results give an empty array and a count of 0.
        failed += result.ok ? 0 : 1;
    }

    report->setProperty ("failed", failed);
    report->setProperty ("files", files);
    return report;
}

juce::String toJsonText (const juce::var& value)
{
    // JUCE writes BEL (a file name may hold one) as \a, which JSON does not
    // have. Outside strings its output has no backslash, and inside one each
    // starts an escape, so reading them pairwise finds every \a exactly.
    const auto text = juce::JSON::toString (value, false, 6);

    // A quick test that may also match by chance: an escaped backslash before an "a", as in a name
    // holding \abc, contains the same two characters. The loop below tells them apart.
    if (! text.contains ("\\a"))
        return text + "\n";

    juce::String fixed;
    // Each replacement turns two characters into six, so the 8 spare bytes cover two of them;
    // beyond that the string grows as needed.
    fixed.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\\')
        {
            fixed += juce::String::charToString (c);
            continue;
        }

        // Taking the second character here consumes the pair whole. In \\a the first two
        // characters form one escape and the "a" is then copied as plain text, not mistaken for a
        // BEL.
        const auto escaped = p.getAndAdvance();
        fixed << (escaped == 'a' ? juce::String ("\\u0007") : "\\" + juce::String::charToString (escaped));
    }

    return fixed + "\n";
}

void writeTextOutput (const juce::String& path, const juce::String& text, std::ostream& standardOutput, const juce::String& what)
{
    if (path == "-")
    {
        // Flushing inside the test makes a closed pipe or a full disk show up now, while it can
        // still be reported.
        if (! (standardOutput << text << std::flush))
            throw Failure { "writing the " + what + " to standard output failed (closed or full)" };

        return;
    }

    // Expands a leading ~/ that the shell left alone, as it may after an equals sign. Otherwise
    // getChildFile resolves a relative path against the working directory and returns an absolute
    // one as it is.
    const auto file = path.startsWith ("~/") ? juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2))
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    OutputFile output (file, what);
    auto stream = output.openStream();

    // UTF-8 without a byte order mark; the null argument leaves the line endings as they are in
    // the text.
    const auto written = stream->writeText (text, false, false, nullptr);
    stream->flush();

    // Throws before commit(), the step that puts the new file in place.
    if (! written)
        throw Failure { "writing the " + what + " '" + file.getFullPathName() + "' failed" };

    // commit() throws if any write, the sync or the close failed.
    stream.reset();
    output.commit();
}
} // namespace plovern
