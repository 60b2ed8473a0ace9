/*
 * Renders a list of jobs on one or more threads and returns one result per job, in job order.
 * Workers take the next index from a shared atomic counter, so a long file does not hold up the
 * rest. A job that fails becomes a result with an error text, and the remaining jobs still run.
 * Results and the completion count are written under one mutex.
 */
#include "tools/plovern/Batch.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace plovern
{
namespace
{
    FileResult renderOne (const BatchJob& job, const LoudnessTarget& target, const RenderProgress& progress)
    {
        FileResult result;
        result.input = job.inputLabel;
        result.output = job.options.output;
        result.target = target;

        // Both kinds of exception are turned into text here because one that leaves a
        // std::thread's function ends the whole process.
        try
        {
            result.summary = renderWithTarget (job.options, target, result.targetOutcome, progress);
            result.ok = true;
        }
        catch (const Failure& failure)
        {
            result.error = failure.message;
        }
        catch (const std::exception& exception)
        {
            result.error = exception.what();
        }

        return result;
    }
} // namespace

// The extension is appended as given, so it needs its own dot: "take.wav" with ".flac" becomes
// "take.flac". When empty, the input's extension is kept.
juce::File outputInFolder (const juce::File& folder, const juce::File& input, const juce::String& extension)
{
    const auto ext = extension.isNotEmpty() ? extension : input.getFileExtension();
    return folder.getChildFile (input.getFileNameWithoutExtension() + ext);
}

int defaultJobCount()
{
    return juce::jmax (1, juce::SystemStats::getNumCpus());
}

// The finished callback runs under the lock, one call at a time, with done counting up in order of
// completion. The progress callback runs without it, so with several threads its calls can overlap
// and it must cope with that itself.
juce::Array<FileResult> runBatch (const juce::Array<BatchJob>& jobs,
                                  const LoudnessTarget& target,
                                  int numThreads,
                                  const std::function<void (const FileResult&, int done)>& finished,
                                  const std::function<void (int index, double fraction, double audioSeconds)>& progress)
{
    // Sized up front so each worker writes to its own index and the order of completion does not
    // matter.
    std::vector<FileResult> results ((size_t) jobs.size());
    std::atomic<int> next { 0 };
    std::mutex reporting;
    int done = 0;

    // Each worker owns its processor, reader and writer for the file at hand.
    // Nothing on this path needs the message thread: the parameter tree's
    // timer is only registered, and its callbacks, which would run there,
    // are never needed offline.
    const auto work = [&]
    {
        for (int index = next++; index < jobs.size(); index = next++)
        {
            RenderProgress fileProgress;

            if (progress)
                fileProgress = [&progress, index] (double fraction, double seconds)
                { progress (index, fraction, seconds); };

            auto result = renderOne (jobs.getReference (index), target, fileProgress);

            const std::lock_guard<std::mutex> lock (reporting);
            results[(size_t) index] = result;

            if (finished)
                finished (results[(size_t) index], ++done);
        }
    };

    // No more threads than jobs, and at least one: 8 threads for 3 jobs gives 3. An empty list
    // gives 1, whose loop ends at once.
    const auto threads = juce::jlimit (1, juce::jmax (1, jobs.size()), numThreads);

    if (threads == 1)
    {
        // A single worker runs on the calling thread, and so do its callbacks.
        work();
    }
    else
    {
        std::vector<std::thread> workers;

        for (int i = 0; i < threads; ++i)
            workers.emplace_back (work);

        // The workers use this function's locals by reference, so all must be joined before
        // results is read or the function returns.
        for (auto& worker : workers)
            worker.join();
    }

    juce::Array<FileResult> ordered;

    for (auto& result : results)
        ordered.add (std::move (result));

    return ordered;
}
} // namespace plovern
