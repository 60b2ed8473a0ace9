/*
 * Holds the texts and rules behind the command's exit: the status table for the help, the escaping
 * of names and the status of a whole run.
 */
#include "tools/plovern/Status.h"

namespace plovern
{
juce::String describeExitStatuses()
{
    struct Row
    {
        ExitStatus status;
        const char* meaning;
    };

    static constexpr Row rows[] = {
        { exitSuccess, "success" },
        { exitSomeFailed, "some files failed; the others are written" },
        { exitUsage, "usage error: unknown command or option, bad value, missing argument" },
        { exitNothingDone, "nothing could be read or written: every input failed, or an output is not writable" },
    };

    juce::String text;

    for (const auto& row : rows)
        text << "  " << (int) row.status << "  " << row.meaning << "\n";

    return text;
}

juce::String printable (const juce::String& text)
{
    juce::String escaped;

    for (const auto c : text)
    {
        // The second range is DEL and the control characters up to 0x9f. A newline becomes \x0a.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            escaped << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            escaped << juce::String::charToString (c);
    }

    return escaped;
}

// One failure in three files gives exitSomeFailed, three in three exitNothingDone; a run of no
// files is a success.
ExitStatus statusOfRun (int total, int failed)
{
    if (failed <= 0)
        return exitSuccess;

    return failed < total ? exitSomeFailed : exitNothingDone;
}
} // namespace plovern
