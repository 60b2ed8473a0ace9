/*
 * Synthesises a short tune sample by sample and offers it as a stereo buffer or behind the audio
 * reader interface. The bar functions choose what plays when and pass start times in seconds to
 * the instrument functions, which convert them to samples and add into one buffer through Mixer,
 * so overlapping notes sum. The drums draw from a single Noise passed by reference, which makes
 * the order and number of draws part of the sound: one extra hit changes the noise of those after
 * it. Fading and peak scaling have to wait until the last bar is in the buffer.
 */
#include "tools/plovern/Demo.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace plovern
{
namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double beatSeconds = 0.5; // 120 BPM
    // A sixteenth note: 0.5 / 4 = 0.125 s.
    constexpr double stepSeconds = beatSeconds / 4.0;
    // Ten bars of 2 s fill demoSeconds exactly. The buffer is sized from demoSeconds, so more bars
    // here without a longer demo would be dropped by Mixer::add. The chord and root tables need
    // one entry per bar.
    constexpr int barsInDemo = 10;
    constexpr int stepsPerBar = 16;

    // A fixed pseudo-random sequence, so that every run sounds the same.
    struct Noise
    {
        std::uint32_t state;

        float next() noexcept
        {
            // Relies on unsigned arithmetic wrapping modulo 2^32.
            state = state * 1664525u + 1013904223u;
            // Keeps the upper 24 bits, which a float holds exactly, and maps them to -1 up to just
            // under +1: 0 gives -1, 8388608 gives 0.
            return (float) (state >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }
    };

    double midiToHz (int note)
    {
        // Equal temperament around A = 440 Hz at note 69; note 57 is twelve semitones lower, so
        // 220 Hz, and note 33 is 55 Hz.
        return 440.0 * std::pow (2.0, (note - 69) / 12.0);
    }

    // Coefficient for the low-pass step y += c * (x - y). At 48 kHz a 1200 Hz cutoff gives about
    // 0.145; a higher cutoff moves it towards 1, where the output simply follows the input.
    double onePoleCoeff (double cutoffHz, double sampleRate)
    {
        return 1.0 - std::exp (-twoPi * cutoffHz / sampleRate);
    }

    // Removes most of a naive sawtooth's aliasing at the wrap.
    double polyBlep (double phase, double phaseStep)
    {
        // Only the samples within one phaseStep of the wrap are corrected. The caller subtracts
        // the result: at phase 0 the raw -1 minus -1 gives 0, and just below phase 1 the raw +1
        // minus 1 gives 0 too, so the jump passes through the middle. Both curves reach 0 one step
        // away from the wrap and join the untouched part without a gap.
        if (phase < phaseStep)
        {
            const auto t = phase / phaseStep;
            return t + t - t * t - 1.0;
        }

        if (phase > 1.0 - phaseStep)
        {
            const auto t = (phase - 1.0) / phaseStep;
            return t * t + t + t + 1.0;
        }

        return 0.0;
    }

    struct Saw
    {
        double phase = 0.0;

        double next (double frequency, double sampleRate) noexcept
        {
            const auto phaseStep = frequency / sampleRate;
            const auto value = 2.0 * phase - 1.0 - polyBlep (phase, phaseStep);
            // The phase carries over between calls, so one Saw must serve one continuous voice.
            // Taking off the floor brings it back into 0 to 1.
            phase += phaseStep;
            phase -= std::floor (phase);
            return value;
        }
    };

    // Adds mono values into a stereo buffer it does not own; the buffer must have two channels and
    // outlive the Mixer.
    class Mixer
    {
    public:
        Mixer (juce::AudioBuffer<float>& target, double rate)
            : buffer (target), sampleRate (rate) {}

        int toSample (double seconds) const { return (int) std::lround (seconds * sampleRate); }

        // pan -1 (left) to +1 (right), equal power
        void add (int sample, double value, double pan)
        {
            // Instruments write their full tails without checking the length, so anything past the
            // end of the buffer is dropped here.
            if (sample < 0 || sample >= buffer.getNumSamples())
                return;

            // Maps pan to an angle from 0 to a quarter turn. Centre gives 0.707 on both sides, and
            // the squares of the two gains always add up to 1.
            const auto angle = (pan + 1.0) * 0.25 * juce::MathConstants<double>::pi;
            buffer.addSample (0, sample, (float) (value * std::cos (angle)));
            buffer.addSample (1, sample, (float) (value * std::sin (angle)));
        }

        double rate() const { return sampleRate; }

    private:
        juce::AudioBuffer<float>& buffer;
        double sampleRate;
    };

    // A sine falling from 166 Hz towards 46 Hz, with a short noise click on top.
    void addKick (Mixer& mix, double startSeconds, double velocity, Noise& noise)
    {
        const auto start = mix.toSample (startSeconds);
        const auto length = mix.toSample (0.45);
        double phase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / mix.rate();
            const auto frequency = 46.0 + 120.0 * std::exp (-t / 0.035);
            // The frequency changes on every sample, so the phase is summed step by step;
            // multiplying the current frequency by t would bend the pitch wrongly.
            phase += frequency / mix.rate();
            const auto body = std::sin (twoPi * phase) * std::exp (-t / 0.22) * std::min (1.0, t / 0.0015);
            // Noise is drawn only during the first 4 ms, 192 draws per kick at 48 kHz. Changing
            // that time also shifts the noise of the drums that follow.
            const auto click = t < 0.004 ? noise.next() * (1.0 - t / 0.004) * 0.35 : 0.0;
            // tanh rounds off the peaks, so a kick stays below its velocity however large body and
            // click add up.
            mix.add (start + i, velocity * std::tanh (1.6 * body + click), 0.0);
        }
    }

    void addSnare (Mixer& mix, double startSeconds, double velocity, Noise& noise)
    {
        const auto start = mix.toSample (startSeconds);
        const auto length = mix.toSample (0.32);
        const auto highPassCoeff = onePoleCoeff (1200.0, mix.rate());
        double lowPart = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / mix.rate();
            const auto white = (double) noise.next();
            // lowPart follows the noise below about 1200 Hz; subtracting it from the white noise
            // leaves the bright part for the rattle.
            lowPart += highPassCoeff * (white - lowPart);
            const auto rattle = (white - lowPart) * std::exp (-t / 0.075);
            // Two fixed tones form the drum body and die away faster than the rattle, 45 ms
            // against 75 ms.
            const auto body = (std::sin (twoPi * 188.0 * t) + 0.5 * std::sin (twoPi * 331.0 * t)) * std::exp (-t / 0.045);
            const auto attack = std::min (1.0, t / 0.0008);
            mix.add (start + i, velocity * attack * (0.55 * body + 0.8 * rattle), 0.05);
        }
    }

    void addHat (Mixer& mix, double startSeconds, double velocity, double decaySeconds, Noise& noise)
    {
        const auto start = mix.toSample (startSeconds);
        // After five decay times the level is down to exp(-5), under 1 %, so the cut is hard to
        // hear. A decay of 0.014 s gives 3360 samples at 48 kHz.
        const auto length = mix.toSample (decaySeconds * 5.0);
        const auto lowCoeff = onePoleCoeff (6500.0, mix.rate());
        double lowPart = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / mix.rate();
            const auto white = (double) noise.next();
            lowPart += lowCoeff * (white - lowPart);
            mix.add (start + i, velocity * (white - lowPart) * std::exp (-t / decaySeconds), 0.35);
        }
    }

    void addBassNote (Mixer& mix, double startSeconds, double lengthSeconds, int note, double velocity)
    {
        const auto start = mix.toSample (startSeconds);
        const auto held = mix.toSample (lengthSeconds);
        // The release is added after the held length, so a note sounds 30 ms longer than asked.
        const auto release = mix.toSample (0.03);
        const auto frequency = midiToHz (note);
        Saw saw;
        double filtered = 0.0, filteredTwice = 0.0;

        for (int i = 0; i < held + release; ++i)
        {
            const auto t = i / mix.rate();
            // The filter closes from 1080 Hz towards 180 Hz as the note rings, so its coefficient
            // is worked out anew for each sample.
            const auto cutoff = 180.0 + 900.0 * std::exp (-t / 0.09);
            const auto coeff = onePoleCoeff (cutoff, mix.rate());
            const auto raw = saw.next (frequency, mix.rate()) + 0.6 * std::sin (twoPi * frequency * t);
            filtered += coeff * (raw - filtered);
            // A second identical stage doubles the slope of the filter.
            filteredTwice += coeff * (filtered - filteredTwice);

            auto envelope = std::min (1.0, t / 0.004) * (0.75 + 0.25 * std::exp (-t / 0.12));

            // Fades linearly to zero; stopping at full level would click. A release of zero
            // samples never reaches this division, because the loop then ends at held.
            if (i >= held)
                envelope *= 1.0 - (double) (i - held) / release;

            mix.add (start + i, velocity * envelope * filteredTwice, 0.0);
        }
    }

    // Each note gets three slightly detuned saws, its own filter state and a place left or right
    // of centre by turns.
    void addPadChord (Mixer& mix, double startSeconds, double lengthSeconds, const std::array<int, 4>& notes, double level)
    {
        const auto start = mix.toSample (startSeconds);
        const auto held = mix.toSample (lengthSeconds);
        const auto release = mix.toSample (0.6);
        const auto coeff = onePoleCoeff (1400.0, mix.rate());
        static constexpr std::array<double, 3> detuneCents { -7.0, 0.0, 6.0 };

        for (size_t voice = 0; voice < notes.size(); ++voice)
        {
            const auto pan = voice % 2 == 0 ? -0.45 : 0.45;
            const auto frequency = midiToHz (notes[voice]);
            std::array<Saw, 3> saws;
            std::array<double, 3> frequencies;

            for (size_t k = 0; k < saws.size(); ++k)
            {
                saws[k].phase = 0.31 * (double) (k + voice);
                // 1200 cents make an octave, so a 220 Hz note gets saws at about 219.1, 220 and
                // 220.8 Hz, which beat slowly against each other.
                frequencies[k] = frequency * std::pow (2.0, detuneCents[k] / 1200.0);
            }

            double filtered = 0.0, filteredTwice = 0.0;

            for (int i = 0; i < held + release; ++i)
            {
                const auto t = i / mix.rate();
                double raw = 0.0;

                for (size_t k = 0; k < saws.size(); ++k)
                    raw += saws[k].next (frequencies[k], mix.rate());

                filtered += coeff * (raw - filtered);
                filteredTwice += coeff * (filtered - filteredTwice);

                auto envelope = std::min (1.0, t / 0.35);

                // With a time constant of 0.15 s, the 0.6 s release ends at exp(-4), about 2 %. It
                // runs on into the next bar and overlaps the new chord's slow attack.
                if (i >= held)
                    envelope *= std::exp (-(double) (i - held) / (0.15 * mix.rate()));

                // A level wobble of 8 % at 0.4 Hz, offset by one radian per voice so the notes do
                // not swell together.
                const auto shimmer = 1.0 + 0.08 * std::sin (twoPi * 0.4 * t + (double) voice);
                mix.add (start + i, level * envelope * shimmer * filteredTwice / 3.0, pan);
            }
        }
    }

    // Am F C G | Am F C E | Am Am, roots for the bass an octave and more below.
    constexpr std::array<std::array<int, 4>, barsInDemo> chords { {
        { 57, 60, 64, 69 },
        { 57, 60, 65, 69 },
        { 55, 60, 64, 67 },
        { 55, 59, 62, 67 },
        { 57, 60, 64, 69 },
        { 57, 60, 65, 69 },
        { 55, 60, 64, 67 },
        { 56, 59, 64, 68 },
        { 57, 60, 64, 69 },
        { 57, 60, 64, 69 },
    } };
    // Indexed by bar like chords. The first entry is not played, since the intro has no bass.
    constexpr std::array<int, barsInDemo> roots { 33, 29, 36, 31, 33, 29, 36, 28, 33, 33 };

    // Bass pattern: step in the bar, length in steps, interval above the root.
    struct BassStep
    {
        int step, length, interval;
    };
    // Steps and lengths stay within the 16 steps of a bar, leaving only step 5 as a rest.
    constexpr std::array<BassStep, 7> bassPattern { {
        { 0, 3, 0 },
        { 3, 2, 0 },
        { 6, 2, 12 },
        { 8, 3, 0 },
        { 11, 1, 0 },
        { 12, 2, 7 },
        { 14, 2, 12 },
    } };

    constexpr double barSeconds = stepSeconds * stepsPerBar;

    // Intro: pad and hats only, a snare pick-up into bar two.
    void addIntroBar (Mixer& mix, double barStart, Noise& noise)
    {
        // Every second step is an eighth note; the comparison counts as 0 or 1, so hats on the
        // beat get 0.14 and the others 0.10.
        for (int step = 0; step < stepsPerBar; step += 2)
            addHat (mix, barStart + step * stepSeconds, 0.10 + 0.04 * (step % 4 == 0), 0.012, noise);

        addSnare (mix, barStart + 14 * stepSeconds, 0.35, noise);
        addSnare (mix, barStart + 15 * stepSeconds, 0.5, noise);
    }

    // One hit on the downbeat, the bass note held for half the bar.
    void addLastBar (Mixer& mix, double barStart, int root, Noise& noise)
    {
        addKick (mix, barStart, 1.0, noise);
        addBassNote (mix, barStart, barSeconds * 0.5, root, 0.9);
        addHat (mix, barStart, 0.12, 0.06, noise);
    }

    // Plays in the bars between the first and the last. Reordering these calls changes the
    // samples, as they share the noise sequence.
    void addDrums (Mixer& mix, int bar, double barStart, Noise& noise)
    {
        for (const auto kickStep : { 0, 8 })
            addKick (mix, barStart + kickStep * stepSeconds, 1.0, noise);

        // Even bars get an extra kick at step 10.
        if (bar % 2 == 0)
            addKick (mix, barStart + 10 * stepSeconds, 0.8, noise);

        // The random part moves the velocity between 0.75 and 0.95.
        for (const auto snareStep : { 4, 12 })
            addSnare (mix, barStart + snareStep * stepSeconds, 0.85 + 0.1 * noise.next(), noise);

        if (bar % 4 == 3)
            addSnare (mix, barStart + 15 * stepSeconds, 0.3, noise); // ghost note before the turn

        for (int step = 0; step < stepsPerBar; step += 2)
        {
            // Odd bars end on an open hat. It starts 1.75 s into the bar and lasts 0.45 s, so it
            // rings 0.2 s into the next one.
            const auto open = step == 14 && bar % 2 == 1;
            addHat (mix, barStart + step * stepSeconds, (step % 4 == 0 ? 0.13 : 0.09) + 0.02 * noise.next(), open ? 0.09 : 0.014, noise);
        }
    }

    void addBassLine (Mixer& mix, double barStart, int root)
    {
        // Notes are held for 90 % of their length. With the 30 ms release, a three-step note ends
        // at 0.3675 s, before its 0.375 s are up, while shorter ones run slightly into the next
        // step.
        for (const auto& note : bassPattern)
            addBassNote (mix,
                         barStart + note.step * stepSeconds,
                         note.length * stepSeconds * 0.9,
                         root + note.interval,
                         note.step % 4 == 0 ? 0.95 : 0.8);
    }

    void addBar (Mixer& mix, int bar, Noise& noise)
    {
        const auto barStart = bar * barSeconds;
        const auto isLastBar = bar == barsInDemo - 1;
        const auto root = roots[(size_t) bar];

        // The chord rings through the bar; the last one is held to the end.
        addPadChord (mix, barStart, isLastBar ? barSeconds - 0.7 : barSeconds, chords[(size_t) bar], 0.16);

        if (bar == 0)
        {
            addIntroBar (mix, barStart, noise);
        }
        else if (isLastBar)
        {
            addLastBar (mix, barStart, root, noise);
        }
        else
        {
            addDrums (mix, bar, barStart, noise);
            addBassLine (mix, barStart, root);
        }
    }

    // The ending fades over the last second instead of stopping dead, then a
    // fixed mastering gain sets the peaks near -3 dBFS, leaving room for make-up gain.
    void fadeOutAndNormalise (juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        // One second of samples, so the buffer must be at least that long.
        const auto fadeLength = (int) sampleRate;
        buffer.applyGainRamp (buffer.getNumSamples() - fadeLength, fadeLength, 1.0f, 0.0f);

        // Measured after the fade, so that the peak is the one actually delivered. A silent buffer
        // is left alone, which avoids dividing by zero.
        const auto peak = buffer.getMagnitude (0, buffer.getNumSamples());

        if (peak > 0.0f)
            buffer.applyGain (juce::Decibels::decibelsToGain (-3.0f) / peak);
    }

    // Serves a buffer in memory through the reader interface, as 32-bit float.
    class BufferReader : public juce::AudioFormatReader
    {
    public:
        BufferReader (juce::AudioBuffer<float> source, double rate)
            : juce::AudioFormatReader (nullptr, "Plovern demo"), buffer (std::move (source))
        {
            sampleRate = rate;
            bitsPerSample = 32;
            // Tells callers that the int pointers they pass to readSamples receive floats.
            usesFloatingPointData = true;
            lengthInSamples = buffer.getNumSamples();
            numChannels = (unsigned int) buffer.getNumChannels();
        }

        bool readSamples (int* const* destChannels,
                          int numDestChannels,
                          int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile,
                          int numSamples) override
        {
            // Clamped in 64 bits before the cast. With 960000 samples, a read of 512 from 959900
            // copies 100 and leaves 412 zeros; a start past the end yields silence.
            const auto available = (int) juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - startSampleInFile);

            for (int channel = 0; channel < numDestChannels; ++channel)
            {
                // Callers may pass null for channels they do not want.
                if (destChannels[channel] == nullptr)
                    continue;

                // With floating-point data the destination holds floats.
                auto* dest = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;
                juce::FloatVectorOperations::clear (dest, numSamples);

                if (channel < buffer.getNumChannels() && available > 0)
                    juce::FloatVectorOperations::copy (dest, buffer.getReadPointer (channel, (int) startSampleInFile), available);
            }

            return true;
        }

    private:
        juce::AudioBuffer<float> buffer;
    };
} // namespace

juce::AudioBuffer<float> makeDemo (double sampleRate)
{
    juce::AudioBuffer<float> buffer (2, (int) std::lround (demoSeconds * sampleRate));
    // A new AudioBuffer holds undefined samples and Mixer only adds, so it has to start from zero.
    buffer.clear();
    Mixer mix (buffer, sampleRate);
    // Created anew with the same seed in each call, so repeated calls do not influence one
    // another.
    Noise noise { 0x5eed1234u };

    for (int bar = 0; bar < barsInDemo; ++bar)
        addBar (mix, bar, noise);

    fadeOutAndNormalise (buffer, sampleRate);
    return buffer;
}

// Renders the whole demo before returning; the reader then owns the samples.
std::unique_ptr<juce::AudioFormatReader> createDemoReader()
{
    return std::make_unique<BufferReader> (makeDemo (demoSampleRate), demoSampleRate);
}
} // namespace plovern
