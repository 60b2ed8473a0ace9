#pragma once

#include "tools/plovern/Report.h"

namespace plovern
{
struct BatchJob
{
    juce::String inputLabel; // as given on the command line
    RenderOptions options;
};

// The output for `input` in `folder`: the input's name, with `extension`
// (".flac") when given, else the input's own.
juce::File outputInFolder (const juce::File& folder, const juce::File& input, const juce::String& extension);

// Renders every job, up to `numThreads` at a time, each file in its own
// processor, streamed block by block. A failure is recorded in its result and
// the others go on. `finished` is called once per file as it completes, one
// call at a time, with the number done so far; `progress`, from the render
// threads at once, with a job's index and its render's progress. Results come
// back in job order.
juce::Array<FileResult> runBatch (const juce::Array<BatchJob>& jobs,
                                  const LoudnessTarget& target,
                                  int numThreads,
                                  const std::function<void (const FileResult&, int done)>& finished,
                                  const std::function<void (int index, double fraction, double audioSeconds)>& progress = {});

// The default for -j: the number of cores.
int defaultJobCount();
} // namespace plovern
