#include "tools/plovern/Cli.h"
#include "tools/plovern/OutputFile.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <limits>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // Components (the editor snapshot) and fonts need the framework running;
    // no window is ever opened.
    juce::ScopedJuceInitialiser_GUI juce;

    // After the framework, so that nothing it sets up replaces these handlers.
    plovern::prepareSignalsForCommand();

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
    {
        // A path in another encoding would be read as some other name; refuse it
        // rather than write or read the wrong file.
        if (! juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
        {
            std::cerr << "plovern: argument " << i << " is not valid UTF-8 text; file names must be UTF-8" << std::endl;
            return plovern::exitUsage;
        }

        args.add (juce::String::fromUTF8 (argv[i]));
    }

    return plovern::runPlovern (args, std::cout, std::cerr, { isatty (STDOUT_FILENO) != 0, isatty (STDERR_FILENO) != 0 });
}
