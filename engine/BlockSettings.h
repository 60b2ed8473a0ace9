#pragma once

#include "dsp/FetStage.h"
#include "dsp/OptoStage.h"
#include "params/Parameters.h"

namespace engine
{
// Every setting the block engine needs, taken once at the top of a block.
struct BlockSettings
{
    varlin::FetSettings fet;
    varlin::OptoSettings opto;
    bool fetOn = true;
    bool optoOn = true;
    params::Routing routing = params::Routing::fetThenOpto;
    float balance = 0.5f; // 0 = all FET, 1 = all Opto
    float mix = 1.0f;
    float outputGain = 1.0f;
    bool gainMatch = false;
    bool compare = false;
    // The saturation oversampled: the same sound without its aliasing, later
    // by latencySamples().
    bool highQuality = false;

    bool operator== (const BlockSettings& other) const noexcept
    {
        return fet == other.fet && opto == other.opto && fetOn == other.fetOn && optoOn == other.optoOn && routing == other.routing && balance == other.balance
               && mix == other.mix && outputGain == other.outputGain && gainMatch == other.gainMatch && compare == other.compare
               && highQuality == other.highQuality;
    }
};
} // namespace engine
