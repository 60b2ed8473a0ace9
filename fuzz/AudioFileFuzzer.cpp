// Feeds arbitrary bytes to the command's audio-file reader (WAV, AIFF, FLAC)
// and reads the audio the way a render does. A refusal is fine; a crash,
// a sanitizer report or an endless read is a finding.
#include "FuzzTarget.h"
#include "tools/plovern/AudioInput.h"
#include "tools/plovern/Settings.h"

#include <unistd.h>

namespace
{
juce::File scratchFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plovern-fuzz-" + juce::String ((int) getpid()) + ".audio");
}

struct Fixture
{
    ~Fixture() { file.deleteFile(); }

    juce::File file = scratchFile();
    juce::AudioBuffer<float> block { 2, 4096 };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;

    if (! fixture.file.replaceWithData (data, size))
        return 0;

    try
    {
        const auto input = plovern::openInput (fixture.file);
        auto& reader = *input.reader;

        // A header may claim far more audio than the file holds; reading a
        // bounded stretch is enough to walk every decoder path. As in a render,
        // the length is read again after each block: a decoder may shorten it.
        for (juce::int64 position = 0; position < std::min<juce::int64> (reader.lengthInSamples, 1 << 18);)
        {
            const auto numSamples = (int) std::min<juce::int64> (fixture.block.getNumSamples(), reader.lengthInSamples - position);

            if (! reader.read (&fixture.block, 0, numSamples, position, true, true))
                break;

            position += numSamples;
        }

        if (reader.lengthInSamples > input.claimedLength)
            __builtin_trap(); // a reader may only ever find less audio than claimed
    }
    catch (const plovern::Failure&)
    {
    }

    return 0;
}
