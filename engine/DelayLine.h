#pragma once

#include <algorithm>
#include <cstring>

namespace engine
{
// A delay of a whole number of samples, up to maxDelaySamples, for up to two
// channels: what keeps every path beside an oversampled stage in time with it.
class DelayLine
{
public:
    static constexpr int maxDelaySamples = 128;

    // Starts from silence.
    void setDelay (int samples) noexcept
    {
        delaySamples = std::clamp (samples, 0, maxDelaySamples);
        reset();
    }

    int getDelay() const noexcept { return delaySamples; }

    void reset() noexcept
    {
        for (auto& channel : history)
            std::fill (std::begin (channel), std::end (channel), 0.0f);
    }

    // Delays `channels` in place.
    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            delayInPlace (channels[c], history[c], numSamples);
    }

    // Writes `input` delayed to `output` (which must not overlap it).
    void process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept
    {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            delayInto (input[c], output[c], history[c], numSamples);
    }

    // Takes `input` in as process() would, without writing it out anywhere:
    // the line stays ready for when its output is wanted.
    void push (const float* const* input, int numChannels, int numSamples) noexcept
    {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            keepLast (history[c], input[c], numSamples);
    }

private:
    // history holds the last delaySamples inputs, oldest first.
    void keepLast (float* line, const float* input, int numSamples) const noexcept
    {
        const auto d = delaySamples;

        if (numSamples >= d)
        {
            std::memcpy (line, input + numSamples - d, sizeof (float) * (size_t) d);
        }
        else if (numSamples > 0)
        {
            std::memmove (line, line + numSamples, sizeof (float) * (size_t) (d - numSamples));
            std::memcpy (line + d - numSamples, input, sizeof (float) * (size_t) numSamples);
        }
    }

    void delayInto (const float* x, float* out, float* line, int numSamples) const noexcept
    {
        const auto d = delaySamples;

        if (numSamples <= 0)
            return;

        if (numSamples >= d)
        {
            std::memcpy (out, line, sizeof (float) * (size_t) d);
            std::memcpy (out + d, x, sizeof (float) * (size_t) (numSamples - d));
        }
        else
        {
            std::memcpy (out, line, sizeof (float) * (size_t) numSamples);
        }

        keepLast (line, x, numSamples);
    }

    void delayInPlace (float* x, float* line, int numSamples) const noexcept
    {
        const auto d = delaySamples;

        if (d == 0 || numSamples <= 0)
            return;

        float incoming[maxDelaySamples];

        if (numSamples >= d)
        {
            std::memcpy (incoming, x + numSamples - d, sizeof (float) * (size_t) d);
            std::memmove (x + d, x, sizeof (float) * (size_t) (numSamples - d));
            std::memcpy (x, line, sizeof (float) * (size_t) d);
            std::memcpy (line, incoming, sizeof (float) * (size_t) d);
        }
        else
        {
            std::memcpy (incoming, x, sizeof (float) * (size_t) numSamples);
            std::memcpy (x, line, sizeof (float) * (size_t) numSamples);
            std::memmove (line, line + numSamples, sizeof (float) * (size_t) (d - numSamples));
            std::memcpy (line + d - numSamples, incoming, sizeof (float) * (size_t) numSamples);
        }
    }

    int delaySamples = 0;
    float history[2][maxDelaySamples] {};
};
} // namespace engine
