#pragma once

#include "tools/plovern/Render.h"

namespace plovern
{
struct LoudnessTarget
{
    bool enabled = false;
    double lufs = -14.0;
    double ceilingDbtp = -1.0;
    bool limitToCeiling = false; // settle for the ceiling instead of failing
};

struct TargetOutcome
{
    bool applied = false;
    double gainDb = 0.0; // the static gain after processing
    bool limitedByCeiling = false; // the target was not reached: the true peak sits at the ceiling
};

// Processes the audio once, measuring its loudness and true peak, then writes
// it with the static gain that brings the integrated loudness to the target
// (see renderWithChosenGain). Without a target it is a plain render. Throws Failure, for instance when
// the gain needed would put the true peak above the ceiling.
RenderSummary renderWithTarget (const RenderOptions& options,
                                const LoudnessTarget& target,
                                TargetOutcome& outcome,
                                const RenderProgress& progress = {});
} // namespace plovern
