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
    // Temporary files to remove when the command is interrupted. The handler may
    // only touch these fixed arrays and call async-signal-safe functions.
    constexpr int maxTemporaries = 16;
    constexpr size_t maxPathBytes = 4096;
    char temporaryPaths[maxTemporaries][maxPathBytes];
    volatile std::sig_atomic_t temporaryInUse[maxTemporaries];
    std::mutex registryLock;

    void removeTemporariesAndStop (int signalNumber)
    {
        for (int i = 0; i < maxTemporaries; ++i)
            if (temporaryInUse[i] != 0)
                ::unlink (temporaryPaths[i]);

        // Die of the same signal, so the caller sees what happened.
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
    }

    const int cleanupSignals[] = { SIGINT, SIGTERM, SIGHUP };

    void installSignalHandlers()
    {
        static std::once_flag once;

        std::call_once (once, []
                        {
                            struct sigaction action {};
                            action.sa_handler = removeTemporariesAndStop;
                            sigemptyset (&action.sa_mask);

                            for (const auto signalNumber : cleanupSignals)
                            {
                                struct sigaction previous {};

                                // A signal ignored by the caller (nohup) stays ignored.
                                if (sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                                    sigaction (signalNumber, &action, nullptr);
                            } });
    }

    int registerTemporary (const std::string& path)
    {
        const std::lock_guard<std::mutex> lock (registryLock);

        if (path.size() >= maxPathBytes)
            return -1;

        for (int i = 0; i < maxTemporaries; ++i)
        {
            if (temporaryInUse[i] == 0)
            {
                std::memcpy (temporaryPaths[i], path.c_str(), path.size() + 1);
                std::atomic_signal_fence (std::memory_order_seq_cst);
                temporaryInUse[i] = 1;
                return i;
            }
        }

        return -1;
    }

    void unregisterTemporary (int slot)
    {
        if (slot >= 0)
        {
            const std::lock_guard<std::mutex> lock (registryLock);
            temporaryInUse[slot] = 0;
        }
    }

    // Holds SIGINT, SIGTERM and SIGHUP back while a temporary file is created and
    // registered, so none can arrive in between and leave it behind.
    struct ScopedSignalBlock
    {
        ScopedSignalBlock()
        {
            sigset_t blocked;
            sigemptyset (&blocked);

            for (const auto signalNumber : cleanupSignals)
                sigaddset (&blocked, signalNumber);

            pthread_sigmask (SIG_BLOCK, &blocked, &previous);
        }

        ~ScopedSignalBlock() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

        sigset_t previous;
    };

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    juce::String errorText (int errorNumber)
    {
        return juce::String (std::strerror (errorNumber));
    }
} // namespace

class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (OutputFile& fileToWrite)
        : file (fileToWrite)
    {
    }

    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (file.descriptor, (off_t) newPosition, SEEK_SET) < 0)
        {
            file.noteError ("seeking", errno);
            return false;
        }

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);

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
            position += written;
        }

        return true;
    }

private:
    OutputFile& file;
    juce::int64 position = 0;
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

    installSignalHandlers();

    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        const auto candidate = folder.getChildFile (temporaryNameFor (destination.getFileName()));
        const ScopedSignalBlock blockSignals;
        descriptor = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (descriptor >= 0)
        {
            temporary = candidate;
            signalSlot = registerTemporary (candidate.getFullPathName().toStdString());
        }
        else if (errno != EEXIST)
        {
            throw Failure { "cannot write " + what + " in folder " + quoted (folder) + ": " + errorText (errno) };
        }
    }

    if (descriptor < 0)
        throw Failure { "cannot write " + what + " in folder " + quoted (folder) + ": no free temporary name" };

    if (::stat (destination.getFullPathName().toRawUTF8(), &existing) == 0)
        ::fchmod (descriptor, existing.st_mode & 07777); // the replacement keeps the file's permissions
}

OutputFile::~OutputFile()
{
    if (committed)
        return;

    const ScopedSignalBlock blockSignals;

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
