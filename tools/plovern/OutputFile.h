#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace plovern
{
// A file that appears under its name only once it is complete: everything is
// written to a hidden temporary file beside the target, which commit() renames
// over it. Destroyed without commit(), or when a signal ends the command
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, ...), the temporary file is
// removed, so a failed run never leaves a partial output behind.
//
// Every write, the final sync and the close are checked; commit() throws when any
// of them failed (a full disk, a file size limit), and nothing is committed.
// A target that is a symbolic link is written through to the file it names.
class OutputFile;

// For the command's main(), before any thread starts. SIGPIPE and SIGXFSZ are
// ignored, so a closed standard output or a file size limit makes the write
// fail (EPIPE, EFBIG) where it is checked and reported, instead of killing the
// process with temporary files open; every other signal that ends the command
// removes them first.
void prepareSignalsForCommand();

class OutputFile
{
public:
    // Throws Failure when the target cannot be written (missing or read-only
    // folder, target is a folder, existing target is write-protected or not the
    // user's to write). `what` names the file in messages.
    OutputFile (const juce::File& target, const juce::String& what);
    ~OutputFile();

    // Throws Failure, as the constructor does, when `target` could not be written;
    // leaves nothing behind. Lets a run refuse a bad path before any work starts.
    static void checkWritable (const juce::File& target, const juce::String& what);

    // The stream writes to the temporary file and must be gone before commit().
    // It may be opened once.
    std::unique_ptr<juce::OutputStream> openStream();

    // Syncs and closes the temporary file; throws if anything written so far failed.
    // Call it for every output before committing any, so that one failure leaves
    // all targets untouched.
    void finish();

    // finish(), then the rename over the target.
    void commit();

    const juce::File& getTarget() const noexcept { return target; }

    // The hidden file written to until commit(); it may be read back before then.
    const juce::File& getTemporary() const noexcept { return temporary; }

    // For a file that is read back and removed, never committed: its data
    // then need not go to the disk as it is written (see Stream).
    void keepOffDisk() noexcept { writtenBehind = false; }

    // The first failed operation and its reason ("writing: No space left on device"), or empty.
    const juce::String& getError() const noexcept { return firstError; }

    // The file a write to `target` lands in: symbolic links followed, even when
    // the last one names a file that does not exist yet.
    static juce::File resolveLinks (const juce::File& target);

    // The hidden temporary name used beside `fileName`: unique per call, and
    // never longer than the longest name a folder can hold.
    static juce::String temporaryNameFor (const juce::String& fileName);

private:
    class Stream;

    // Throws the constructor's Failure for a target that cannot be replaced.
    void refuseUnwritableTarget() const;
    // Opens a new hidden temporary file beside the target, known to the signal handlers.
    void createTemporary();
    void noteError (const juce::String& operation, int errorNumber);

    juce::File target; // as given, for messages
    juce::File destination; // symbolic links resolved
    juce::String what;
    juce::File temporary;
    int descriptor = -1;
    int signalSlot = -1;
    bool streamOpened = false;
    bool committed = false;
    bool writtenBehind = true;
    juce::String firstError;
};
} // namespace plovern
