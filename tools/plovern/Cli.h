#pragma once

#include "tools/plovern/Status.h"

#include <ostream>

namespace plovern
{
// Which of the command's streams are terminals: the status line needs `err`
// to be one, a batch's compact summary both.
struct Terminals
{
    bool out = false;
    bool err = false;
};

// The whole `plovern` command: args without the program name. Results go to
// `out`, messages to `err`; returns an ExitStatus.
int runPlovern (const juce::StringArray& args, std::ostream& out, std::ostream& err, Terminals terminal);
} // namespace plovern
