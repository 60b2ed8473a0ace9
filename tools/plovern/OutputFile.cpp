#include "tools/plovern/OutputFile.h"

#include "tools/plovern/Settings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace plovern
{
namespace
{
    // Temporary files to remove when a signal ends the command. The handler only
    // reads these fixed arrays and lock-free atomics and calls async-signal-safe
    // functions. A batch may hold one file per job (-j takes up to 999) besides
    // the report, so every one of them has a slot.
    constexpr int maxTemporaries = 1024;
    constexpr size_t maxPathBytes = 4096;
    char temporaryPaths[maxTemporaries][maxPathBytes];
    std::atomic<int> temporaryInUse[maxTemporaries];
    std::mutex registryLock;

    // The first signal that is ending the command; once set, no temporary file is created.
    std::atomic<int> stoppingSignal { 0 };

    // Threads between creating a temporary file and registering it. While one
    // is, the handler leaves the clean-up to it: otherwise the file could be
    // created just after the handler looked, or be registered half-written.
    std::atomic<int> registering { 0 };

    static_assert (std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

    void removeTemporaries()
    {
        for (int i = 0; i < maxTemporaries; ++i)
            if (temporaryInUse[i].load() != 0)
                ::unlink (temporaryPaths[i]);
    }

    void endBySignal (int signalNumber)
    {
        const auto savedErrno = errno;
        auto expected = 0;
        stoppingSignal.compare_exchange_strong (expected, signalNumber);

        if (registering.load() == 0)
        {
            removeTemporaries();

            // Die of the same signal, so the caller sees what happened: it is
            // blocked while its handler runs and arrives when this returns.
            ::signal (signalNumber, SIG_DFL);
            ::raise (signalNumber);
        }

        errno = savedErrno;
    }

    // Called by a thread leaving the registering stretch after a signal arrived.
    [[noreturn]] void finishStopping (int signalNumber)
    {
        removeTemporaries();
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
        ::_exit (128 + signalNumber); // the signal was blocked in this thread
    }

    // Every signal whose default action ends the process and that can come from
    // outside (a terminal, kill, timeout, a CPU time limit). SIGPIPE and SIGXFSZ
    // are ignored instead, so that the write fails and is reported (see below).
    // Crash signals are left alone: they mean a fault in the command itself, and
    // their default action (and a sanitizer's report) is what helps then.
    const int cleanupSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF };

    void installSignalHandlers()
    {
        static std::once_flag once;

        std::call_once (once, []
                        {
                            struct sigaction action {};
                            action.sa_handler = endBySignal;
                            sigemptyset (&action.sa_mask);

                            // One clean-up at a time: the others wait until it has raised its signal.
                            for (const auto signalNumber : cleanupSignals)
                                sigaddset (&action.sa_mask, signalNumber);

                            for (const auto signalNumber : cleanupSignals)
                            {
                                struct sigaction previous {};

                                // A signal ignored by the caller (nohup) stays ignored.
                                if (sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                                    sigaction (signalNumber, &action, nullptr);
                            } });
    }

    // Must be called with `registering` raised.
    int registerTemporary (const std::string& path)
    {
        const std::lock_guard<std::mutex> lock (registryLock);

        if (path.size() >= maxPathBytes)
            return -1;

        for (int i = 0; i < maxTemporaries; ++i)
        {
            if (temporaryInUse[i].load() == 0)
            {
                std::memcpy (temporaryPaths[i], path.c_str(), path.size() + 1);
                temporaryInUse[i].store (1);
                return i;
            }
        }

        return -1;
    }

    // The file is gone or renamed by then: a signal in between only unlinks a
    // name that no longer exists.
    void unregisterTemporary (int slot)
    {
        if (slot >= 0)
            temporaryInUse[slot].store (0);
    }

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    juce::String errorText (int errorNumber)
    {
        return juce::String (std::strerror (errorNumber));
    }
} // namespace

void prepareSignalsForCommand()
{
    ::signal (SIGPIPE, SIG_IGN);
    ::signal (SIGXFSZ, SIG_IGN);
    installSignalHandlers();
}

class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (OutputFile& fileToWrite)
        : file (fileToWrite)
    {
    }

    // What is still buffered is written when the writer is done with the stream.
    ~Stream() override { writeBuffered(); }

    void flush() override { writeBuffered(); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (! writeBuffered())
            return false;

        if (::lseek (file.descriptor, (off_t) newPosition, SEEK_SET) < 0)
        {
            file.noteError ("seeking", errno);
            return false;
        }

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    // Small writes (a block of audio at a time) are gathered, so the system
    // is called once per quarter megabyte. A failure shows on the write that
    // empties the buffer, or at the latest in finish().
    bool write (const void* data, size_t numBytes) override
    {
        if (buffered.size() + numBytes > bufferBytes && ! writeBuffered())
            return false;

        const auto* bytes = static_cast<const char*> (data);
        position += (juce::int64) numBytes;

        if (numBytes >= bufferBytes)
            return writeAll (bytes, numBytes);

        buffered.insert (buffered.end(), bytes, bytes + numBytes);
        return true;
    }

private:
    // Every few megabytes, the kernel is asked to start writing what came
    // before to the disk, without waiting for it: the sync at the end then
    // has little left to wait for, instead of the whole file.
    void startWriteBack()
    {
        constexpr off_t chunkBytes = 8 << 20;

        if (! file.writtenBehind || position < writtenBackTo + chunkBytes)
            return;

        ::sync_file_range (file.descriptor, writtenBackTo, position - writtenBackTo, SYNC_FILE_RANGE_WRITE);
        writtenBackTo = position;
    }

    static constexpr size_t bufferBytes = 1 << 18;

    bool writeBuffered()
    {
        if (buffered.empty())
            return true;

        const auto written = writeAll (buffered.data(), buffered.size());
        buffered.clear();
        return written;
    }

    // At the file's current offset, which is `position` once nothing is buffered.
    bool writeAll (const char* bytes, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto written = ::write (file.descriptor, bytes, numBytes);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                file.noteError ("writing", errno);
                return false;
            }

            bytes += written;
            numBytes -= (size_t) written;
        }

        startWriteBack();
        return true;
    }

    OutputFile& file;
    juce::int64 position = 0; // where the next byte goes, buffered or not
    off_t writtenBackTo = 0;
    std::vector<char> buffered;
};

juce::File OutputFile::resolveLinks (const juce::File& target)
{
    auto file = target;

    // as many levels as the system itself follows
    for (int level = 0; level < 40 && file.isSymbolicLink(); ++level)
        file = file.getLinkedTarget();

    return file;
}

void OutputFile::checkWritable (const juce::File& target, const juce::String& what)
{
    // The same checks as a real output: the probe's temporary file goes with it.
    const OutputFile probe (target, what);
}

juce::String OutputFile::temporaryNameFor (const juce::String& fileName)
{
    static juce::Random random (juce::Time::getHighResolutionTicks() ^ ((juce::int64)::getpid() << 32));
    static std::mutex randomLock; // batch renders name their files from several threads
    constexpr size_t maxNameBytes = 255;

    int randomBits = 0;
    {
        const std::lock_guard<std::mutex> lock (randomLock);
        randomBits = random.nextInt();
    }

    const auto suffix = "." + juce::String::toHexString (randomBits).paddedLeft ('0', 8) + ".part";
    auto name = fileName.toStdString();
    const auto room = maxNameBytes - 1 - (size_t) suffix.getNumBytesAsUTF8();

    if (name.size() > room)
    {
        name.resize (room);

        // never cut a character in two
        while (! name.empty() && (static_cast<unsigned char> (name.back()) & 0xc0) == 0x80)
            name.pop_back();

        if (! name.empty() && static_cast<unsigned char> (name.back()) >= 0xc0)
            name.pop_back();
    }

    return "." + juce::String::fromUTF8 (name.data(), (int) name.size()) + suffix;
}

OutputFile::OutputFile (const juce::File& targetFile, const juce::String& description)
    : target (targetFile), destination (resolveLinks (targetFile)), what (description)
{
    refuseUnwritableTarget();
    installSignalHandlers();
    createTemporary();

    struct stat existing
    {
    };

    if (::stat (destination.getFullPathName().toRawUTF8(), &existing) == 0)
        ::fchmod (descriptor, existing.st_mode & 07777); // the replacement keeps the file's permissions
}

void OutputFile::refuseUnwritableTarget() const
{
    const auto folder = destination.getParentDirectory();

    if (destination.isDirectory())
        throw Failure { what + " " + quoted (target) + " is a folder" };

    if (! folder.isDirectory())
        throw Failure { "cannot write " + what + ": folder " + quoted (folder) + " does not exist" };

    if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        throw Failure { "cannot write " + what + ": folder " + quoted (folder) + " is not writable" };

    struct stat existing
    {
    };

    if (::stat (destination.getFullPathName().toRawUTF8(), &existing) == 0)
    {
        if (! S_ISREG (existing.st_mode))
            throw Failure { what + " " + quoted (target) + " exists and is not a regular file" };

        // Renaming over a file needs only the folder's permission; the file's own
        // decides. A write-protected file stays protected even from root, as with rm.
        if (::access (destination.getFullPathName().toRawUTF8(), W_OK) != 0 || (existing.st_mode & 0222) == 0)
            throw Failure { what + " " + quoted (target) + " is write-protected; not replacing it" };
    }
}

void OutputFile::createTemporary()
{
    const auto folder = destination.getParentDirectory();

    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        const auto candidate = folder.getChildFile (temporaryNameFor (destination.getFileName()));
        auto openError = 0;

        registering.fetch_add (1);

        if (stoppingSignal.load() == 0)
        {
            descriptor = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            openError = errno;

            if (descriptor >= 0)
            {
                temporary = candidate;
                signalSlot = registerTemporary (candidate.getFullPathName().toStdString());
            }
        }

        registering.fetch_sub (1);

        if (const auto signalNumber = stoppingSignal.load(); signalNumber != 0)
            finishStopping (signalNumber);

        if (descriptor < 0 && openError != EEXIST)
            throw Failure { "cannot write " + what + " in folder " + quoted (folder) + ": " + errorText (openError) };
    }

    if (descriptor < 0)
        throw Failure { "cannot write " + what + " in folder " + quoted (folder) + ": no free temporary name" };
}

OutputFile::~OutputFile()
{
    if (committed)
        return;

    if (descriptor >= 0)
        ::close (descriptor);

    ::unlink (temporary.getFullPathName().toRawUTF8());
    unregisterTemporary (signalSlot);
}

void OutputFile::noteError (const juce::String& operation, int errorNumber)
{
    if (firstError.isEmpty())
        firstError = operation + ": " + errorText (errorNumber);
}

std::unique_ptr<juce::OutputStream> OutputFile::openStream()
{
    jassert (! streamOpened && ! committed);
    streamOpened = true;
    return std::make_unique<Stream> (*this);
}

void OutputFile::finish()
{
    if (descriptor < 0)
        return;

    // The last write may only fail here (delayed allocation, network file systems).
    if (::fsync (descriptor) != 0)
        noteError ("syncing", errno);

    if (::close (descriptor) != 0)
        noteError ("closing", errno);

    descriptor = -1;

    if (firstError.isNotEmpty())
        throw Failure { "writing " + what + " " + quoted (target) + " failed (" + firstError + ")" };
}

void OutputFile::commit()
{
    finish();

    if (firstError.isNotEmpty())
        throw Failure { "writing " + what + " " + quoted (target) + " failed (" + firstError + ")" };

    if (::rename (temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        throw Failure { "cannot write " + what + " " + quoted (target) + ": " + errorText (errno) };

    committed = true;
    unregisterTemporary (signalSlot);
}
} // namespace plovern
