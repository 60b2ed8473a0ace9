/*
 * Cuts a streamed signal into whole seconds, keeps the one with the most energy, and computes the
 * power spectrum of such a buffer. LoudestSecond fills current from the incoming blocks and
 * exchanges it with best when it is full and stronger; loudest() also weighs the part-filled
 * current. powerSpectrum() windows and zero-pads each channel, has fourierTransform() work on it
 * in place, and sums the squared magnitudes.
 */
#include "tools/plovern/Spectrum.h"

#include <cmath>
#include <utility>

namespace plovern
{
LoudestSecond::LoudestSecond (int numChannels, double sampleRate)
    : secondLength (std::max (1, juce::roundToInt (sampleRate)))
{
    // Both buffers get their full size here, so add() can write by index without allocating.
    for (auto* second : { &current, &best })
        second->channels.assign ((size_t) numChannels, std::vector<float> ((size_t) secondLength));
}

void LoudestSecond::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto numChannels = std::min ((int) current.channels.size(), block.getNumChannels());

    for (int done = 0; done < numSamples;)
    {
        // A block may straddle two seconds: with 48000 samples to a second and 47900 held, a block
        // of 512 gives 100 to this second and 412 to the next.
        const auto count = std::min (numSamples - done, secondLength - current.length);

        // Sample by sample, so the sum is the same whatever the blocks.
        for (int i = 0; i < count; ++i)
        {
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto source = block.getSample (channel, done + i);
                const auto sample = std::isfinite (source) ? source : 0.0f;
                current.channels[(size_t) channel][(size_t) (current.length + i)] = sample;
                current.energy += (double) sample * sample;
            }
        }

        current.length += count;
        done += count;

        if (current.length == secondLength)
        {
            // Taken before the swap, after which current holds the old best and its start.
            const auto nextStart = current.start + secondLength;

            // Swapped, not copied: the second left behind is overwritten next.
            if (best.length == 0 || current.energy > best.energy)
                std::swap (current, best);

            current.start = nextStart;
            current.length = 0;
            current.energy = 0.0;
        }
    }
}

const LoudestSecond::Second& LoudestSecond::loudest() const
{
    // Total energy is compared, not the average, so a short last second wins only if it outweighs
    // a whole one. Before the first second is complete, current is the answer even when empty.
    return best.length == 0 || current.energy > best.energy ? current : best;
}

void fourierTransform (std::vector<std::complex<double>>& data)
{
    const auto size = data.size();
    jassert (size > 0 && (size & (size - 1)) == 0);

    // Bit-reversed order, then butterflies of growing span.
    for (size_t i = 1, j = 0; i < size; ++i)
    {
        // Adds one to j with the carry running down from the top bit, so j is i with its bits
        // reversed: for size 8 it goes 4, 2, 6, 1, 5, 3, 7.
        auto bit = size >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j |= bit;

        // Swaps each pair once; without the test the second visit would undo the first.
        if (i < j)
            std::swap (data[i], data[j]);
    }

    // Each twiddle straight from cos and sin: a running product would add
    // rounding error at every step, and the spectrum is drawn 140 dB deep.
    std::vector<std::complex<double>> twiddles (size / 2);

    for (size_t k = 0; k < twiddles.size(); ++k)
        twiddles[k] = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) k / (double) size);

    for (size_t span = 1; span < size; span *= 2)
    {
        // One table serves every span: for size 8 and span 2 the stride is 2, so k = 1 uses
        // twiddles[2], which is -i.
        const auto stride = size / (2 * span);

        for (size_t start = 0; start < size; start += 2 * span)
        {
            for (size_t k = 0; k < span; ++k)
            {
                const auto odd = twiddles[k * stride] * data[start + span + k];
                data[start + span + k] = data[start + k] - odd;
                data[start + k] += odd;
            }
        }
    }
}

std::vector<double> powerSpectrum (const std::vector<std::vector<float>>& channels, int length)
{
    size_t size = 1;

    while (size < (size_t) std::max (1, length))
        size *= 2;

    std::vector<double> power (size / 2 + 1, 0.0);
    std::vector<std::complex<double>> data (size);
    const auto pi = juce::MathConstants<double>::pi;

    for (const auto& channel : channels)
    {
        std::fill (data.begin(), data.end(), std::complex<double>());

        for (int i = 0; i < length; ++i)
        {
            // A single sample has no span to divide by; phase 0.5 is the window's peak, 0.42 + 0.5
            // + 0.08 = 1.
            const auto phase = length > 1 ? (double) i / (double) (length - 1) : 0.5;
            const auto window = 0.42 - 0.5 * std::cos (2.0 * pi * phase) + 0.08 * std::cos (4.0 * pi * phase);
            data[(size_t) i] = window * (double) channel[(size_t) i];
        }

        fourierTransform (data);

        // The input is real, so the bins above size / 2 only mirror these. The sums are not scaled
        // by the size or the window, so they grow with both.
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm (data[k]);
    }

    return power;
}
} // namespace plovern
