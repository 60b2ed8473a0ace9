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

// Renders once to measure the processed loudness and true peak (nothing is
// written), then again with the static gain that brings the integrated
// loudness to the target. Both passes stream block by block; the processing
// is deterministic, so the second pass measures what the first predicted.
// Without a target it is a plain render. Throws Failure, for instance when
// the gain needed would put the true peak above the ceiling.
RenderSummary renderWithTarget (const RenderOptions& options,
                                const LoudnessTarget& target,
                                TargetOutcome& outcome,
                                const RenderProgress& progress = {});
} // namespace plovern
