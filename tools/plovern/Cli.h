#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace plovern
{
enum ExitStatus
{
    exitSuccess = 0,
    exitFailure = 1, // bad input, failed render
    exitUsage = 2 // unknown command or option
};

// The whole `plovern` command: args without the program name. Results go to
// `out`, messages to `err`; the progress bar is drawn only when `err` is a terminal.
int runPlovern (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal);
} // namespace plovern
