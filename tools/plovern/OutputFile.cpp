#include "tools/plovern/OutputFile.h"

#include "tools/plovern/Settings.h"

namespace plovern
{
void OutputFile::checkWritable (const juce::File& target, const juce::String& what)
{
    const auto folder = target.getParentDirectory();

    if (target.isDirectory())
        throw Failure { what + " '" + target.getFullPathName() + "' is a folder" };

    if (! folder.isDirectory())
        throw Failure { "cannot write " + what + ": folder '" + folder.getFullPathName() + "' does not exist" };

    if (! folder.hasWriteAccess())
        throw Failure { "cannot write " + what + ": folder '" + folder.getFullPathName() + "' is not writable" };
}

juce::File OutputFile::temporaryBeside (const juce::File& target, const juce::String& what)
{
    checkWritable (target, what);
    return target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName() + ".part", {}, false);
}

OutputFile::OutputFile (const juce::File& targetFile, const juce::String& description)
    : target (targetFile), what (description), temporary (targetFile, temporaryBeside (targetFile, description))
{
}

std::unique_ptr<juce::FileOutputStream> OutputFile::openStream()
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (stream->failedToOpen())
        throw Failure { "cannot write " + what + " in folder '" + target.getParentDirectory().getFullPathName()
                        + "': " + stream->getStatus().getErrorMessage() };

    return stream;
}

void OutputFile::commit()
{
    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + what + " '" + target.getFullPathName() + "'" };
}
} // namespace plovern
