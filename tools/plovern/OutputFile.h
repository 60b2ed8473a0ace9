#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace plovern
{
// A file that appears under its name only once it is complete: everything is
// written to a hidden temporary file beside the target, which commit() renames
// over it. Destroyed without commit(), it removes the temporary file, so a
// failed run never leaves a partial output behind.
class OutputFile
{
public:
    // Throws Failure when the target cannot be written (missing or read-only
    // folder, target is a folder). `what` names the file in messages.
    OutputFile (const juce::File& target, const juce::String& what);

    std::unique_ptr<juce::FileOutputStream> openStream();
    void commit();

    const juce::File& getTarget() const noexcept { return target; }

    static void checkWritable (const juce::File& target, const juce::String& what);

private:
    static juce::File temporaryBeside (const juce::File& target, const juce::String& what);

    juce::File target;
    juce::String what;
    juce::TemporaryFile temporary;
};
} // namespace plovern
