#pragma once

#include "tools/plovern/Status.h"

#include <ostream>

namespace plovern
{
// The whole `plovern` command: args without the program name. Results go to
// `out`, messages to `err`; returns an ExitStatus; the progress bar is drawn only when `err` is a terminal.
int runPlovern (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal);
} // namespace plovern
