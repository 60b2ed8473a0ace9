/*
 * Gathers per-pixel peaks and gain reductions while audio is processed, then paints them with the
 * output's spectrum into one image. The two add methods fold each block into the columns its
 * samples cover, so memory stays fixed however long the audio is; output blocks also go to
 * loudestOutput, whose samples feed the spectrum. Once the blocks are in, draw() lays out the
 * three panels, picks the reduction scale from the recorded columns and paints back to front. The
 * free helpers keep no state beyond the Graphics they are given, and several rely on the font or
 * clip region their caller has set.
 */
#include "tools/plovern/Plot.h"

#include <algorithm>
#include <cmath>

namespace plovern
{
namespace
{
    namespace colours
    {
        const juce::Colour background { 0xff121110 };
        const juce::Colour panel { 0xff0a0a0a };
        // Colours are 0xAARRGGBB. This is the one that is not opaque: alpha 0x26 is 38 of 255,
        // about 15 %, so a grid line tints the panel beneath it instead of covering it.
        const juce::Colour grid { 0x26ffffff };
        const juce::Colour text { 0xffeee2c9 };
        const juce::Colour dim { 0xffa69a87 };
        const juce::Colour output { 0xffc8925e };
        const juce::Colour fet { 0xffffa53c };
        const juce::Colour opto { 0xff3ee0c5 };
    } // namespace colours

    // Pixel layout of the image. The gaps between panels hold text, so moving one panel means
    // checking its neighbours: the reduction panel ends at 830, its time labels and caption reach
    // 878, and the spectrum heading starts at 904. The spectrum's own caption ends at 1238, which
    // imageHeight has to cover.
    constexpr float left = 90.0f;
    constexpr float right = 30.0f;
    constexpr float levelTop = 70.0f;
    constexpr float levelHeight = 440.0f;
    constexpr float reductionTop = 560.0f;
    constexpr float reductionHeight = 270.0f;
    // Also the divisor that turns a level into a height, so it must stay below zero.
    constexpr float levelFloorDb = -60.0f;
    constexpr float spectrumTop = 930.0f;
    constexpr float spectrumHeight = 260.0f;
    // Deep enough for the faint tones that aliasing folds back below a loud one.
    constexpr float spectrumFloorDb = -140.0f;

    juce::Font plotFont (float height, bool bold = false)
    {
#if JUCE_MAJOR_VERSION >= 8
        // JUCE 8 builds fonts from FontOptions and deprecates the constructor taking a height and
        // style; older versions have no FontOptions, hence both branches.
        return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
    }

    float toDb (float gain)
    {
        // The lower limit keeps log10 away from zero: silence becomes -180 dB, a finite value that
        // callers can clamp to their floor.
        return 20.0f * std::log10 (std::max (1.0e-9f, gain));
    }

    juce::String timeLabel (double seconds, double totalSeconds)
    {
        // The whole plot's length picks the format, so labels on one axis match. Under a minute
        // one decimal is enough, because the finest step is 0.5 s and whole seconds need none.
        if (totalSeconds < 60.0)
            return juce::String (seconds, seconds == std::floor (seconds) ? 0 : 1) + " s";

        // Rounded before the split into minutes and seconds, so that the seconds part cannot reach
        // 60. For example 125 s gives 125 / 60 = 2 and 125 % 60 = 5, padded to "2:05".
        const auto whole = (int) std::lround (seconds);
        return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    }

    double timeStep (double totalSeconds)
    {
        // Takes the first step that cuts the length into at most 12 intervals: 60 s gets 5 s steps
        // (exactly 12), 61 s gets 10 s steps. Lengths above six hours fall through to hourly
        // lines. The list must stay in ascending order, or a coarser step would win.
        for (const auto step : { 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0 })
            if (totalSeconds / step <= 12.0)
                return step;

        return 3600.0;
    }

    void drawLegend (juce::Graphics& g, juce::Rectangle<float> area, std::initializer_list<std::pair<const char*, juce::Colour>> entries)
    {
        g.setFont (plotFont (15.0f));
        auto x = area.getRight();

        // Entries are placed from the right edge leftwards, so walking them backwards makes them
        // read in the order given. Each takes its text width plus 34: a 20 pixel swatch, a gap of
        // 6, and 8 left over before the next entry.
        for (auto it = std::rbegin (entries); it != std::rend (entries); ++it)
        {
            const auto label = juce::String (it->first);
            const auto width = (float) g.getCurrentFont().getStringWidth (label) + 34.0f;
            x -= width;
            g.setColour (it->second);
            g.fillRoundedRectangle (x, area.getY() + 11.0f, 20.0f, 6.0f, 2.0f);
            g.setColour (colours::text);
            g.drawText (label, juce::Rectangle<float> (x + 26.0f, area.getY(), width - 26.0f, 28.0f), juce::Justification::centredLeft, false);
        }
    }

    // Draws a filled band from the baseline to the values and its outline.
    void drawTrace (juce::Graphics& g, const std::vector<float>& ys, float x0, float baseline, juce::Colour colour, float fillAlpha)
    {
        if (ys.empty())
            return;

        // Two paths, because the fill has to close along the baseline while the stroke must not
        // run along it.
        juce::Path outline, area;
        area.startNewSubPath (x0, baseline);

        for (size_t i = 0; i < ys.size(); ++i)
        {
            // One value is one pixel column, drawn at the column's centre. The fill still starts
            // at x0 and ends at x0 plus the number of values, so it spans the full width of the
            // columns.
            const auto x = x0 + (float) i + 0.5f;

            if (i == 0)
                outline.startNewSubPath (x, ys[i]);
            else
                outline.lineTo (x, ys[i]);

            area.lineTo (x, ys[i]);
        }

        area.lineTo (x0 + (float) ys.size(), baseline);
        area.closeSubPath();

        g.setColour (colour.withAlpha (fillAlpha));
        g.fillPath (area);
        g.setColour (colour);
        g.strokePath (outline, juce::PathStrokeType (1.5f));
    }

    // The panels from the top: levels and gain reduction over time, then the
    // output's spectrum.
    struct Panels
    {
        juce::Rectangle<float> level, reduction, spectrum;
    };

    // The reduction panel's grid step and full scale, to fit the largest reduction.
    struct ReductionScale
    {
        // rangeDb is computed from stepDb, so stepDb must stay declared first. The range is a
        // whole number of steps and at least 6 dB, so small reductions are not blown up to full
        // height: 3 dB gives steps of 1 and a range of 6; 7.3 dB gives steps of 2 and ceil (3.65)
        // = 4 of them, a range of 8.
        explicit ReductionScale (float maxReductionDb)
            : stepDb (maxReductionDb <= 6.0f ? 1.0f : (maxReductionDb <= 12.0f ? 2.0f : (maxReductionDb <= 24.0f ? 4.0f : 8.0f))), rangeDb (std::max (6.0f, stepDb * std::ceil (maxReductionDb / stepDb)))
        {
        }

        float stepDb, rangeDb;
    };

    void drawTitle (juce::Graphics& g, const juce::String& title, float plotWidth)
    {
        g.setColour (colours::text);
        g.setFont (plotFont (22.0f, true));
        g.drawText (title, juce::Rectangle<float> (left, 14.0f, plotWidth, 30.0f), juce::Justification::centredLeft, true);
    }

    void drawPanelBackgrounds (juce::Graphics& g, const Panels& panels)
    {
        for (const auto* area : { &panels.level, &panels.reduction, &panels.spectrum })
        {
            g.setColour (colours::panel);
            g.fillRect (*area);
        }
    }

    // One horizontal grid line across `area` with its dB label in the left margin.
    void drawGridLine (juce::Graphics& g, const juce::Rectangle<float>& area, float y, float db)
    {
        // The label uses whatever font is current, so callers set it before their loop. The cast
        // to int drops fractions, which suits the whole-number steps used by the grids.
        g.setColour (colours::grid);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (colours::dim);
        g.drawText (juce::String ((int) db), juce::Rectangle<float> (0.0f, y - 9.0f, left - 10.0f, 18.0f), juce::Justification::centredRight, false);
    }

    void drawLevelGrid (juce::Graphics& g, const juce::Rectangle<float>& area)
    {
        g.setFont (plotFont (14.0f));

        // Both values are negative or zero, so their ratio runs from 0 at the top edge to 1 at the
        // bottom: -6 dB lies a tenth of the way down, 44 of 440 pixels.
        for (auto db = 0.0f; db >= levelFloorDb; db -= 6.0f)
            drawGridLine (g, area, area.getY() + area.getHeight() * db / levelFloorDb, db);
    }

    void drawReductionGrid (juce::Graphics& g, const juce::Rectangle<float>& area, const ReductionScale& scale)
    {
        g.setFont (plotFont (14.0f));

        for (auto db = 0.0f; db <= scale.rangeDb + 0.01f; db += scale.stepDb)
            drawGridLine (g, area, area.getY() + area.getHeight() * db / scale.rangeDb, db);
    }

    // Vertical time grid through both panels, labels under the lower one.
    void drawTimeGrid (juce::Graphics& g, const Panels& panels, double totalSeconds)
    {
        const auto plotWidth = panels.level.getWidth();
        const auto step = timeStep (totalSeconds);
        g.setFont (plotFont (14.0f));

        // The small tolerance keeps the line at the very end when the length is a multiple of the
        // step. totalSeconds is a divisor here; the recorder's minimum of one sample keeps it
        // above zero.
        for (double seconds = 0.0; seconds <= totalSeconds + 1.0e-9; seconds += step)
        {
            const auto x = left + (float) (seconds / totalSeconds) * plotWidth;
            g.setColour (colours::grid);
            g.drawVerticalLine ((int) x, panels.level.getY(), panels.level.getBottom());
            g.drawVerticalLine ((int) x, panels.reduction.getY(), panels.reduction.getBottom());
            g.setColour (colours::dim);
            g.drawText (timeLabel (seconds, totalSeconds), juce::Rectangle<float> (x - 40.0f, panels.reduction.getBottom() + 6.0f, 80.0f, 18.0f), juce::Justification::centred, false);
        }

        g.setColour (colours::dim);
        g.drawText ("time", juce::Rectangle<float> (left, panels.reduction.getBottom() + 28.0f, plotWidth, 20.0f), juce::Justification::centred, false);
    }

    void drawHeadings (juce::Graphics& g, const Panels& panels)
    {
        g.setColour (colours::text);
        g.setFont (plotFont (16.0f, true));
        g.drawText ("Level (peak, dBFS)", juce::Rectangle<float> (left, panels.level.getY() - 26.0f, 400.0f, 24.0f), juce::Justification::centredLeft, false);
        g.drawText ("Gain reduction (dB)", juce::Rectangle<float> (left, panels.reduction.getY() - 26.0f, 400.0f, 24.0f), juce::Justification::centredLeft, false);

        // The legend uses only the top and right edge of the rectangle, so the whole panel moved
        // up by 28 pixels serves to right-align it on the heading's row.
        drawLegend (g, panels.level.withY (panels.level.getY() - 28.0f), { { "input", colours::dim }, { "output", colours::output } });
        drawLegend (g, panels.reduction.withY (panels.reduction.getY() - 28.0f), { { "FET", colours::fet }, { "Opto", colours::opto } });
    }

    // The spectrum's log frequency axis, from 20 Hz (lower for a rate too low
    // for it) to half the sample rate.
    struct FrequencyAxis
    {
        // low is computed from high, so high must stay declared before it. The 20 Hz start gives
        // way below a sample rate of 400 Hz: a rate of 100 gives high = 50 and low = 5, which
        // keeps the axis one decade wide.
        explicit FrequencyAxis (double rate)
            : sampleRate (rate), high (rate / 2.0), low (std::min (20.0, high / 10.0))
        {
        }

        // Inverse of xOf: equal distances are equal frequency ratios. At a rate of 48000, halfway
        // along is 20 * sqrt (1200), about 693 Hz.
        double frequencyAt (double fraction) const { return low * std::pow (high / low, fraction); }
        float xOf (double frequency, const juce::Rectangle<float>& area) const
        {
            return area.getX() + area.getWidth() * (float) (std::log (frequency / low) / std::log (high / low));
        }

        double sampleRate, high, low;
    };

    // For each column of the panel, the strongest bin in its stretch of the
    // axis (the nearest bin where the stretch holds none: a bin is wider than
    // a column at the low end), in dB re the strongest bin of all, which is
    // above 0.
    std::vector<float> spectrumLevels (const std::vector<double>& power, const FrequencyAxis& axis, int numColumns)
    {
        std::vector<float> levels ((size_t) numColumns, spectrumFloorDb);
        const auto peak = *std::max_element (power.begin(), power.end());
        // The last bin sits at half the sample rate, so size - 1 bins span rate / 2. With 1025
        // bins at 48000 that is 2048 / 48000 bins per Hz, or one bin every 23.4 Hz.
        const auto binsPerHz = 2.0 * (double) (power.size() - 1) / axis.sampleRate;
        const auto lastBin = (double) (power.size() - 1);

        for (int x = 0; x < numColumns; ++x)
        {
            // Limited to the last bin, since rounding in pow() could put the right end of the axis
            // just past it and index beyond the vector.
            const auto lowBin = std::min (lastBin, axis.frequencyAt ((double) x / numColumns) * binsPerHz);
            const auto highBin = std::min (lastBin, axis.frequencyAt ((double) (x + 1) / numColumns) * binsPerHz);
            auto first = (size_t) std::ceil (lowBin), last = (size_t) std::floor (highBin);

            // No whole bin lies in the stretch. From 3.2 to 3.4, ceil gives 4 and floor gives 3,
            // so the middle, 3.3, is rounded to bin 3. Neighbouring columns then repeat a bin,
            // drawing a flat step rather than a gap.
            if (first > last)
                first = last = (size_t) std::lround (0.5 * (lowBin + highBin));

            const auto strongest = *std::max_element (power.begin() + (std::ptrdiff_t) first, power.begin() + (std::ptrdiff_t) last + 1);
            // Values are powers, so the factor is 10, not 20: a millionth of the peak is -60 dB.
            // The division needs the peak above zero, which drawSpectrum() checks before calling.
            levels[(size_t) x] = strongest > 0.0 ? std::max (spectrumFloorDb, (float) (10.0 * std::log10 (strongest / peak))) : spectrumFloorDb;
        }

        return levels;
    }

    juce::String frequencyLabel (double frequency)
    {
        return frequency >= 1000.0 ? juce::String (frequency / 1000.0) + "k" : juce::String (frequency);
    }

    // dB lines every 20 dB, and the frequencies of a 1-2-5 series with their labels below.
    void drawSpectrumGrid (juce::Graphics& g, const juce::Rectangle<float>& area, const FrequencyAxis& axis)
    {
        g.setFont (plotFont (14.0f));

        for (auto db = 0.0f; db >= spectrumFloorDb; db -= 20.0f)
            drawGridLine (g, area, area.getY() + area.getHeight() * db / spectrumFloorDb, db);

        // Starts at 10 and lets the range check drop what lies off the axis. At a rate of 48000,
        // 10 Hz falls below the 20 Hz start and 50 kHz above the 24 kHz end, so the lines run from
        // 20 Hz to 20 kHz.
        for (double decade = 10.0; decade <= axis.high; decade *= 10.0)
        {
            for (const auto step : { 1.0, 2.0, 5.0 })
            {
                const auto frequency = decade * step;

                if (frequency < axis.low || frequency > axis.high)
                    continue;

                const auto x = axis.xOf (frequency, area);
                g.setColour (colours::grid);
                g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
                g.setColour (colours::dim);
                g.drawText (frequencyLabel (frequency), juce::Rectangle<float> (x - 40.0f, area.getBottom() + 6.0f, 80.0f, 18.0f), juce::Justification::centred, false);
            }
        }

        g.setColour (colours::dim);
        g.drawText ("frequency (Hz)", juce::Rectangle<float> (area.getX(), area.getBottom() + 28.0f, area.getWidth(), 20.0f), juce::Justification::centred, false);
    }

    juce::String spectrumHeading (const LoudestSecond& second, double sampleRate)
    {
        const auto seconds = [sampleRate] (juce::int64 samples)
        { return juce::String ((double) samples / sampleRate, 1); };

        return "Output spectrum (dB re its peak; loudest second, " + seconds (second.start()) + " to "
               + seconds (second.start() + second.length()) + " s; Blackman window)";
    }
} // namespace

// The length is raised to at least 1 because forColumns() and draw() divide with it. There is one
// column per pixel between the margins, which lets the traces use a column's index as its x
// offset.
PlotRecorder::PlotRecorder (juce::int64 lengthInSamples, double rate, int numChannels)
    : totalSamples (std::max<juce::int64> (1, lengthInSamples)), sampleRate (rate), columns ((size_t) (imageWidth - (int) (left + right))), loudestOutput (numChannels, rate)
{
}

// Calls update for each column that the samples touch, first and last included. With 1000 columns
// for 48000 samples, 480 samples from 480 on cover columns 10 to 19 (959 * 1000 / 48000 = 19). A
// block shorter than a column updates just that one, and samples beyond the expected length land
// in the last column.
template <typename Update>
void PlotRecorder::forColumns (juce::int64 startSample, int numSamples, Update&& update)
{
    if (numSamples <= 0)
        return;

    const auto numColumns = (juce::int64) columns.size();
    const auto first = juce::jlimit<juce::int64> (0, numColumns - 1, startSample * numColumns / totalSamples);
    const auto last = juce::jlimit<juce::int64> (0, numColumns - 1, (startSample + numSamples - 1) * numColumns / totalSamples);

    for (auto index = first; index <= last; ++index)
        update (columns[(size_t) index]);
}

void PlotRecorder::addInput (juce::int64 startSample, int numSamples, float inputPeak, float fetGainReductionDb, float optoGainReductionDb)
{
    // Keeps the largest value per column, so blocks sharing a column cannot hide each other's
    // peaks and their order does not matter. A block wider than a column gives all its columns the
    // same values.
    forColumns (startSample, numSamples, [&] (Column& column)
                {
                    column.inputPeak = std::max (column.inputPeak, inputPeak);
                    column.fetGainReductionDb = std::max (column.fetGainReductionDb, fetGainReductionDb);
                    column.optoGainReductionDb = std::max (column.optoGainReductionDb, optoGainReductionDb); });
}

void PlotRecorder::addOutput (juce::int64 startSample, const juce::AudioBuffer<float>& block, int numSamples, float outputPeak)
{
    forColumns (startSample, numSamples, [&] (Column& column)
                { column.outputPeak = std::max (column.outputPeak, outputPeak); });
    // No start position is passed on, so loudestOutput can place a block only by the order of the
    // calls, unlike the columns above.
    loudestOutput.add (block, numSamples);
}

juce::Image PlotRecorder::draw (const juce::String& title) const
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (colours::background);

    const auto plotWidth = (float) columns.size();
    const Panels panels { { left, levelTop, plotWidth, levelHeight },
                          { left, reductionTop, plotWidth, reductionHeight },
                          { left, spectrumTop, plotWidth, spectrumHeight } };
    // Settled before any drawing, because the reduction grid and its traces must use the same
    // range for the labels to hold.
    const ReductionScale scale (largestReductionDb());

    drawTitle (g, title, plotWidth);
    // The fills are opaque, so they have to come before the grids, and the grids before the traces
    // that lie over them.
    drawPanelBackgrounds (g, panels);
    drawLevelGrid (g, panels.level);
    drawReductionGrid (g, panels.reduction, scale);
    drawTimeGrid (g, panels, (double) totalSamples / sampleRate);
    drawLevelTraces (g, panels.level);
    drawReductionTraces (g, panels.reduction, scale.rangeDb);
    drawHeadings (g, panels);
    drawSpectrum (g, panels.spectrum);

    return image;
}

float PlotRecorder::largestReductionDb() const
{
    float maxReductionDb = 0.0f;

    for (const auto& column : columns)
        maxReductionDb = std::max ({ maxReductionDb, column.fetGainReductionDb, column.optoGainReductionDb });

    return maxReductionDb;
}

void PlotRecorder::drawLevelTraces (juce::Graphics& g, const juce::Rectangle<float>& area) const
{
    std::vector<float> inputY, outputY;

    const auto levelY = [&] (float peak)
    {
        // Peaks above full scale are held at the top edge and anything under -60 dB at the bottom.
        // A peak of 0.5 is -6.02 dB, about 44 pixels below the top.
        const auto db = juce::jlimit (levelFloorDb, 0.0f, toDb (peak));
        return area.getY() + area.getHeight() * db / levelFloorDb;
    };

    for (const auto& column : columns)
    {
        inputY.push_back (levelY (column.inputPeak));
        outputY.push_back (levelY (column.outputPeak));
    }

    // The clip keeps the outline's thickness inside the panel at its edges, and lasts until this
    // function returns, so the headings drawn afterwards are not cut off.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (area.toNearestInt());
    drawTrace (g, inputY, left, area.getBottom(), colours::dim, 0.35f);
    drawTrace (g, outputY, left, area.getBottom(), colours::output, 0.25f);
}

void PlotRecorder::drawReductionTraces (juce::Graphics& g, const juce::Rectangle<float>& area, float rangeDb) const
{
    std::vector<float> fetY, optoY;

    const auto reductionY = [&] (float db)
    { return area.getY() + area.getHeight() * juce::jlimit (0.0f, rangeDb, db) / rangeDb; };

    for (const auto& column : columns)
    {
        fetY.push_back (reductionY (column.fetGainReductionDb));
        optoY.push_back (reductionY (column.optoGainReductionDb));
    }

    // Reduction grows downwards from the panel's top edge.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (area.toNearestInt());
    // The baseline is the top edge, so no reduction is a line along the top. On a range of 8 dB, a
    // reduction of 2 dB hangs a quarter of the way down, 67.5 of 270 pixels.
    drawTrace (g, fetY, left, area.getY(), colours::fet, 0.25f);
    drawTrace (g, optoY, left, area.getY(), colours::opto, 0.25f);
}

void PlotRecorder::drawSpectrum (juce::Graphics& g, const juce::Rectangle<float>& area) const
{
    const FrequencyAxis axis (sampleRate);
    const auto power = powerSpectrum (loudestOutput.channels(), loudestOutput.length());
    // Grid and heading come before the silence check, so that a silent output still gets a
    // labelled panel.
    drawSpectrumGrid (g, area, axis);

    g.setColour (colours::text);
    g.setFont (plotFont (16.0f, true));
    g.drawText (spectrumHeading (loudestOutput, sampleRate), juce::Rectangle<float> (left, area.getY() - 26.0f, area.getWidth(), 24.0f), juce::Justification::centredLeft, false);

    // Ends here unless some bin holds power, as spectrumLevels() divides by the largest. Written
    // as "not above zero" so that a largest value of NaN stops here too.
    if (! (*std::max_element (power.begin(), power.end()) > 0.0))
    {
        g.setColour (colours::dim);
        g.drawText ("the output is silent", area, juce::Justification::centred, false);
        return;
    }

    std::vector<float> ys;

    // One level per pixel of width, as drawTrace() expects. Levels are relative to the strongest
    // bin, so that one touches the top edge, and -70 dB lies halfway down.
    for (const auto db : spectrumLevels (power, axis, (int) area.getWidth()))
        ys.push_back (area.getY() + area.getHeight() * db / spectrumFloorDb);

    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (area.toNearestInt());
    drawTrace (g, ys, area.getX(), area.getBottom(), colours::output, 0.25f);
}
} // namespace plovern
