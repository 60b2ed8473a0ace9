#pragma once

#include <juce_core/juce_core.h>

namespace plovern
{
// The command's exit statuses: every way out of `plovern` ends in one of these.
enum ExitStatus
{
    exitSuccess = 0,
    exitSomeFailed = 1, // some files failed, the others are written
    exitUsage = 2, // the command line is wrong: nothing was tried
    exitNothingDone = 3 // nothing could be read or written
};

// The table `plovern --help` prints, one "  N  meaning" line per status.
juce::String describeExitStatuses();

// Every problem the command reports to the user: one line, no trailing full
// stop, and the status it ends the command with when nothing else was done.
struct Failure
{
    juce::String message;
    ExitStatus status = exitNothingDone;
};

// A mistake on the command line: an unknown word, a bad value, a missing argument.
inline Failure usageError (const juce::String& message)
{
    return { message, exitUsage };
}

// The text with each control character (a newline or an escape sequence in a
// file name) written as \xNN, so a name cannot break a line or drive the terminal.
juce::String printable (const juce::String& text);

// The status of a run of `total` files of which `failed` failed.
ExitStatus statusOfRun (int total, int failed);
} // namespace plovern
