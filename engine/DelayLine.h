#pragma once

#include <algorithm>
#include <cstring>

namespace engine
{
// A delay of a whole number of samples, up to maxDelaySamples, for up to two
// channels, in place: what keeps the dry path (mix, Compare, bypass) in time
// with the oversampled stages.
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

private:
    // history holds the last delaySamples inputs, oldest first.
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
