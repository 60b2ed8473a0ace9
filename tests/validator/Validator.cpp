// Loads the built plug-in binary the way a host does and treats it roughly:
// cold and warm loads, bus layouts, every sample rate and block size a host
// may pick, random block sizes, automation every block, program changes and
// editor windows while another thread processes, saved states round-tripped
// and damaged, non-finite and absurd input. Checks that nothing crashes or
// hangs, output stays finite and falls silent, parameters stay in range, and
// the audio thread neither allocates nor locks in the plug-in's own code.
//
// The VST3 is loaded through JUCE's hosting; the LV2 through lilv (see
// Lv2Instance.h), which also takes the hostile input only an LV2 host can
// give: anything written into a control port, run() beyond the announced
// maximum block length, the plug-in's state block damaged and restored
// through the state interface.
#include "AudioThreadGuard.h"
#include "Lv2Instance.h"

#include "params/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
// The Linux message loop's single step; the validator pumps with it instead of
// a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
//==============================================================================
// Results and the watchdog.

int failures = 0;
int knownFaults = 0;

void report (const char* status, const juce::String& name, const juce::String& detail)
{
    std::printf ("%-6s %-34s %s\n", status, name.toRawUTF8(), detail.toRawUTF8());
    std::fflush (stdout);
}

std::atomic<const char*> currentCase { "start-up" };
std::atomic<std::int64_t> caseDeadlineMs { 0 };

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A hang is a failure like a crash: the watchdog names the case and ends the run.
void startWatchdog()
{
    std::thread ([]
                 {
                     for (;;)
                     {
                         std::this_thread::sleep_for (std::chrono::milliseconds (200));
                         const auto deadline = caseDeadlineMs.load();

                         if (deadline != 0 && nowMs() > deadline)
                         {
                             std::fprintf (stderr, "HANG   %s: no progress before the watchdog's deadline\n", currentCase.load());
                             std::fflush (stderr);
                             std::_Exit (3);
                         }
                     } })
        .detach();
}

struct CaseScope
{
    CaseScope (const char* name, int seconds)
    {
        currentCase = name;
        caseDeadlineMs = nowMs() + seconds * 1000;
    }

    ~CaseScope() { caseDeadlineMs = 0; }
};

// A tighter deadline for one step inside a case, such as one state restore
// among thousands, which a slow step would not push past the case's own.
struct StepScope
{
    StepScope (const char* name, int seconds)
        : outerCase (currentCase.load()), outerDeadlineMs (caseDeadlineMs.load())
    {
        const auto deadline = nowMs() + seconds * 1000;
        currentCase = name;
        caseDeadlineMs = outerDeadlineMs == 0 ? deadline : std::min (deadline, outerDeadlineMs);
    }

    ~StepScope()
    {
        caseDeadlineMs = outerDeadlineMs;
        currentCase = outerCase;
    }

    const char* outerCase;
    std::int64_t outerDeadlineMs;
};

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

//==============================================================================
// The binary under test.

struct Target
{
    juce::String formatName;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    juce::String location; // what the format's scanner is given (the LV2 bundle)
    juce::String binary; // the shared object that gets loaded, for symbol lookup
    juce::String uri; // the LV2 plug-in in the bundle

    bool isLv2() const { return formatName == "lv2"; }
};

Target makeTarget (const juce::String& formatName, const juce::String& location, const juce::String& uri)
{
    if (formatName == "lv2")
    {
        const juce::File bundle (location);
        juce::String binary;

        for (const auto& entry : juce::RangedDirectoryIterator (bundle, false, "*.so"))
            binary = entry.getFile().getFullPathName();

        return { formatName, {}, bundle.getFullPathName(), binary, uri };
    }

    if (formatName == "vst3")
    {
        // Given the bundle or the binary, which sits in <bundle>/Contents/<architecture>/<name>.so.
        juce::File bundle (location);
        juce::String binary;

        if (bundle.existsAsFile())
        {
            binary = bundle.getFullPathName();
            bundle = bundle.getParentDirectory().getParentDirectory().getParentDirectory();
        }
        else
        {
            for (const auto& entry : juce::RangedDirectoryIterator (bundle.getChildFile ("Contents"), true, "*.so"))
                binary = entry.getFile().getFullPathName();
        }

        return { formatName, []
                 { return std::make_unique<juce::VST3PluginFormat>(); },
                 bundle.getFullPathName(),
                 binary,
                 {} };
    }

    return {};
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (const Target& target, double sampleRate, int blockSize, juce::String& error)
{
    if (target.isLv2())
        return Lv2PluginInstance::create (target.location, target.uri, sampleRate, blockSize, error);

    auto format = target.makeFormat();
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, target.location);

    if (found.isEmpty())
    {
        error = "no plug-in found in " + target.location;
        return {};
    }

    return format->createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
}

int parameterIndex (const char* id)
{
    for (size_t i = 0; i < params::allIds.size(); ++i)
        if (juce::String (params::allIds[i]) == id)
            return (int) i;

    return -1;
}

// Every parameter's normalised value must be finite and within [0, 1].
juce::String parametersOutOfRange (juce::AudioPluginInstance& instance)
{
    juce::String problems;

    for (auto* parameter : instance.getParameters())
    {
        const auto value = parameter->getValue();

        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            problems << parameter->getName (40) << "=" << juce::String (value) << " ";
    }

    return problems;
}

// An LV2 plug-in's output control ports (meters, latency) must stay finite and
// within their declared ranges whatever the input.
juce::String outputPortFaults (juce::AudioPluginInstance& instance)
{
    if (auto* lv2 = dynamic_cast<Lv2PluginInstance*> (&instance); lv2 != nullptr && lv2->outputPortFaults() > 0)
        return juce::String (lv2->outputPortFaults()) + " output port values out of range, first " + lv2->firstOutputPortFault() + "; ";

    return {};
}

//==============================================================================
// Signals and output checks.

struct OutputStats
{
    std::int64_t nonFinite = 0;
    float peak = 0.0f;

    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* samples = buffer.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (samples[i]))
                    ++nonFinite;
                else
                    peak = std::max (peak, std::abs (samples[i]));
            }
        }
    }
};

// A test signal: a sine with a little noise, at a level that moves now and then.
struct Signal
{
    explicit Signal (std::uint64_t seed)
        : random (seed) {}

    void fill (juce::AudioBuffer<float>& buffer, int numSamples, double sampleRate)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int i = 0; i < numSamples; ++i)
        {
            if ((++counter & 4095) == 0)
                level = std::pow (10.0f, -std::uniform_real_distribution<float> (0.0f, 3.0f) (random));

            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate;
            const auto sample = level * (0.8f * (float) std::sin (phase) + 0.2f * noise (random));

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, sample);
        }
    }

    std::mt19937_64 random;
    double phase = 0.0;
    float level = 0.5f;
    std::uint64_t counter = 0;
};

// Processes one block of numSamples through a view of the preallocated
// storage, so the host side allocates nothing per block either.
void processView (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& storage, int numSamples, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), storage.getNumChannels(), numSamples);
    midi.clear();
    instance.processBlock (view, midi);
}

void setRandomParameter (juce::AudioPluginInstance& instance, std::mt19937_64& random)
{
    const auto& parameters = instance.getParameters();
    const auto index = std::uniform_int_distribution<int> (0, (int) params::allIds.size() - 1) (random);
    parameters[index]->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
}

//==============================================================================
// Attribution of audio-thread allocations and locks.

struct AudioThreadFindings
{
    audioguard::Tally total;

    void add (const audioguard::Tally& tally)
    {
        for (int k = 0; k < 2; ++k)
            for (int o = 0; o < 3; ++o)
                total.counts[k][o] += tally.counts[k][o];

        total.unattributed += tally.unattributed;
    }
};

AudioThreadFindings audioThreadFindings;
std::atomic<std::int64_t> guardedBlocks { 0 };

// Attributes what the audio thread recorded so far. Called between blocks,
// outside the watched scope, often enough that the recorder never overflows.
void drainAudioThreadEvents()
{
    audioThreadFindings.add (audioguard::takeEvents());
}

//==============================================================================
// A processing thread for the cases that do something else meanwhile.

class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instanceToUse, double rate, int maxBlock, std::uint64_t seed, bool automate)
        : instance (instanceToUse), sampleRate (rate), maximumBlock (maxBlock), random (seed), signal (seed + 1), automation (automate)
    {
        storage.setSize (instance.getTotalNumOutputChannels(), maximumBlock);
        thread = std::thread ([this]
                              { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        keepGoing = false;

        if (thread.joinable())
            thread.join();
    }

    OutputStats stats;
    std::int64_t blocks = 0;

private:
    void run()
    {
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        while (keepGoing)
        {
            const auto numSamples = std::uniform_int_distribution<int> (1, maximumBlock) (random);
            signal.fill (storage, numSamples, sampleRate);

            if (automation)
                setRandomParameter (instance, random);

            {
                audioguard::ScopedAudioThread audio;
                processView (instance, storage, numSamples, midi);
            }

            ++guardedBlocks;
            stats.add (storage, numSamples);

            if (++blocks % 256 == 0)
                drainAudioThreadEvents();
        }
    }

    juce::AudioPluginInstance& instance;
    double sampleRate;
    int maximumBlock;
    std::mt19937_64 random;
    Signal signal;
    bool automation;
    juce::AudioBuffer<float> storage;
    std::atomic<bool> keepGoing { true };
    std::thread thread;
};

//==============================================================================
// The cases.

struct Context
{
    Target target;
    std::uint64_t seed = 1;
    bool strictWrapper = false;
    int mutationsPerKind = 150;
    juce::String onlyKind; // of damaged states; all when empty
    bool haveDisplay = false;
    juce::String executable;
};

using CaseFunction = std::function<juce::String (Context&)>; // returns "" or a failure

juce::String openAndClose (Context& context)
{
    juce::String error;
    const auto coldStart = nowMs();
    auto first = createInstance (context.target, 48000.0, 512, error);

    if (first == nullptr)
        return "cold load failed: " + error;

    const auto coldMs = nowMs() - coldStart;

    if (! first->getName().startsWith ("MOXEN Plovern"))
        return "unexpected name " + first->getName();

    first.reset();

    juce::int64 warmMs = 0;

    for (int round = 0; round < 6; ++round)
    {
        const auto start = nowMs();
        auto instance = createInstance (context.target, 44100.0, 256, error);

        if (instance == nullptr)
            return "warm load " + juce::String (round) + " failed: " + error;

        warmMs = std::max (warmMs, (juce::int64) (nowMs() - start));

        // Every other instance is destroyed without ever being prepared.
        if (round % 2 == 0)
        {
            instance->prepareToPlay (44100.0, 256);
            juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 256);
            buffer.clear();
            juce::MidiBuffer midi;

            for (int block = 0; block < 8; ++block)
                instance->processBlock (buffer, midi);

            instance->releaseResources();
        }
    }

    // Two instances alive at once share the module.
    auto a = createInstance (context.target, 48000.0, 512, error);
    auto b = createInstance (context.target, 48000.0, 512, error);

    if (a == nullptr || b == nullptr)
        return "two instances at once: " + error;

    report ("info", "open-close", "cold " + juce::String (coldMs) + " ms, warm at most " + juce::String (warmMs) + " ms");
    return {};
}

juce::String busLayouts (Context& context)
{
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 512, error);

    if (instance == nullptr)
        return error;

    using Set = juce::AudioChannelSet;
    struct Layout
    {
        const char* name;
        Set input, output;
        bool supported;
    };

    const Layout layouts[] = {
        { "mono", Set::mono(), Set::mono(), true },
        { "stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    juce::String problems;

    for (const auto& layout : layouts)
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout.input);
        buses.outputBuses.add (layout.output);

        if (instance->checkBusesLayoutSupported (buses) != layout.supported)
            problems << layout.name << (layout.supported ? " refused; " : " accepted; ");
    }

    for (const auto& layout : { Set::mono(), Set::stereo() })
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);

        if (! instance->setBusesLayout (buses))
        {
            problems << "could not switch to " << layout.getDescription() << "; ";
            continue;
        }

        instance->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (layout.size(), 512);
        juce::MidiBuffer midi;
        Signal signal (context.seed);
        OutputStats stats;

        for (int block = 0; block < 50; ++block)
        {
            signal.fill (buffer, 512, 48000.0);
            instance->processBlock (buffer, midi);
            stats.add (buffer, 512);
        }

        instance->releaseResources();

        if (stats.nonFinite > 0 || stats.peak < 1.0e-3f)
            problems << layout.getDescription() << ": " << juce::String (stats.nonFinite) << " non-finite samples, peak " << juce::String (stats.peak) << "; ";
    }

    return problems;
}

juce::String sampleRatesAndBlockSizes (Context& context)
{
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 512, error);

    if (instance == nullptr)
        return error;

    std::mt19937_64 random (context.seed);
    juce::String problems;
    juce::MidiBuffer midi;

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const auto maximumBlock : { 1, 2, 64, 512, 4096, 8192 })
        {
            instance->setRateAndBufferSizeDetails (rate, maximumBlock);
            instance->prepareToPlay (rate, maximumBlock);
            juce::AudioBuffer<float> storage (instance->getTotalNumOutputChannels(), maximumBlock);
            Signal signal (random());
            OutputStats stats;

            for (int done = 0; done < (int) (rate * 0.05);)
            {
                const auto numSamples = std::uniform_int_distribution<int> (1, maximumBlock) (random);
                signal.fill (storage, numSamples, rate);
                processView (*instance, storage, numSamples, midi);
                stats.add (storage, numSamples);
                done += numSamples;
            }

            instance->releaseResources();

            if (stats.nonFinite > 0 || stats.peak < 1.0e-4f)
                problems << juce::String (rate) << " Hz / " << juce::String (maximumBlock) << ": " << juce::String (stats.nonFinite)
                         << " non-finite, peak " << juce::String (stats.peak) << "; ";
        }
    }

    return problems + outputPortFaults (*instance);
}

// Random block sizes (0, 1, up to the prepared maximum) with
// automation of every parameter every block, and bursts of rapid switching.
juce::String randomBlocksAndAutomation (Context& context)
{
    constexpr int preparedBlock = 512;
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, preparedBlock, error);

    if (instance == nullptr)
        return error;

    instance->prepareToPlay (48000.0, preparedBlock);
    std::mt19937_64 random (context.seed);
    juce::AudioBuffer<float> storage (instance->getTotalNumOutputChannels(), preparedBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    Signal signal (context.seed);
    OutputStats stats;
    const auto& parameters = instance->getParameters();
    const int switches[] = { parameterIndex (params::id::routing), parameterIndex (params::id::fetOn), parameterIndex (params::id::optoOn), parameterIndex (params::id::compare), parameterIndex (params::id::fetRatio), parameterIndex (params::id::gainMatch) };
    int switchingBlocksLeft = 0;
    juce::String problems;

    for (int block = 0; block < 6000; ++block)
    {
        const auto pick = std::uniform_int_distribution<int> (0, 99) (random);
        // Blocks larger than prepared run in a child process (see oversizedBlocks).
        const auto numSamples = pick < 8    ? 0
                                : pick < 18 ? 1
                                : pick < 26 ? preparedBlock
                                            : std::uniform_int_distribution<int> (2, preparedBlock) (random);
        signal.fill (storage, numSamples, 48000.0);

        for (int changes = std::uniform_int_distribution<int> (1, 4) (random); --changes >= 0;)
            setRandomParameter (*instance, random);

        if (switchingBlocksLeft == 0 && pick == 99)
            switchingBlocksLeft = 40;

        if (switchingBlocksLeft > 0)
        {
            --switchingBlocksLeft;

            for (const auto index : switches)
                parameters[index]->setValue ((block & 1) != 0 ? 1.0f : 0.0f);
        }

        {
            audioguard::ScopedAudioThread audio;
            processView (*instance, storage, numSamples, midi);
            ++guardedBlocks;
        }

        stats.add (storage, numSamples);

        if (block % 256 == 0)
        {
            drainAudioThreadEvents();
            problems << parametersOutOfRange (*instance);
        }
    }

    instance->releaseResources();

    if (stats.nonFinite > 0)
        problems << juce::String (stats.nonFinite) << " non-finite output samples; ";

    return problems + outputPortFaults (*instance);
}

juce::String programChangesWhileProcessing (Context& context)
{
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 256, error);

    if (instance == nullptr)
        return error;

    instance->prepareToPlay (48000.0, 256);
    const auto programs = instance->getNumPrograms();

    if (programs < 2)
        return "only " + juce::String (programs) + " programs";

    std::mt19937_64 random (context.seed);
    AudioThread audio (*instance, 48000.0, 256, context.seed, false);
    int last = 0;

    for (int change = 0; change < 6 * programs; ++change)
    {
        last = std::uniform_int_distribution<int> (0, programs - 1) (random);
        instance->setCurrentProgram (last);
        pumpMessages (4);
    }

    audio.stop();
    juce::String problems;

    if (audio.stats.nonFinite > 0)
        problems << juce::String (audio.stats.nonFinite) << " non-finite output samples; ";

    if (instance->getCurrentProgram() != last)
        problems << "current program " << juce::String (instance->getCurrentProgram()) << ", last chosen " << juce::String (last) << "; ";

    problems << parametersOutOfRange (*instance);
    instance->releaseResources();
    return problems;
}

juce::String messageThreadChangesWhileProcessing (Context& context)
{
    juce::String error;
    auto instance = createInstance (context.target, 44100.0, 128, error);

    if (instance == nullptr)
        return error;

    instance->prepareToPlay (44100.0, 128);
    std::mt19937_64 random (context.seed);
    AudioThread audio (*instance, 44100.0, 128, context.seed, true);
    const auto& parameters = instance->getParameters();

    for (int change = 0; change < 1500; ++change)
    {
        auto* parameter = parameters[std::uniform_int_distribution<int> (0, (int) params::allIds.size() - 1) (random)];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
        parameter->endChangeGesture();

        if (change % 10 == 0)
            pumpMessages (2);
    }

    audio.stop();
    juce::String problems;

    if (audio.stats.nonFinite > 0)
        problems << juce::String (audio.stats.nonFinite) << " non-finite output samples; ";

    problems << parametersOutOfRange (*instance);
    instance->releaseResources();
    return problems;
}

// A restore brings back what was saved: the values as the plug-in shows them
// (a switch set to 0.3 is "off" whatever its raw value), and the same state
// again when saved once more.
juce::String stateRoundTrips (Context& context)
{
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 512, error);

    if (instance == nullptr)
        return error;

    std::mt19937_64 random (context.seed);
    const auto& parameters = instance->getParameters();
    const auto count = (int) params::allIds.size();
    juce::String problems;

    auto shown = [&]
    {
        juce::StringArray result;

        for (int i = 0; i < count; ++i)
            result.add (parameters[i]->getCurrentValueAsText());

        return result;
    };

    auto randomise = [&]
    {
        for (int i = 0; i < count; ++i)
            parameters[i]->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));

        pumpMessages (5);
    };

    for (int round = 0; round < 20 && problems.isEmpty(); ++round)
    {
        randomise();
        const auto saved = shown();
        juce::MemoryBlock state;
        instance->getStateInformation (state);

        randomise();
        instance->setStateInformation (state.getData(), (int) state.getSize());
        pumpMessages (5);
        const auto restored = shown();

        for (int i = 0; i < count; ++i)
            if (restored[i] != saved[i])
                problems << "round " << juce::String (round) << ": " << parameters[i]->getName (40) << " saved as \"" << saved[i]
                         << "\", restored as \"" << restored[i] << "\"; ";

        juce::MemoryBlock again;
        instance->getStateInformation (again);
        randomise();
        instance->setStateInformation (again.getData(), (int) again.getSize());
        juce::MemoryBlock third;
        instance->getStateInformation (third);

        if (again != third)
            problems << "round " << juce::String (round) << ": a saved state changes when restored and saved again; ";
    }

    return problems + parametersOutOfRange (*instance);
}

//==============================================================================
// Damaged states. The host's blob is XML with the component's state (our
// state followed by the wrapper's private-data trailer) as base64; the damage
// is done to the component's state, which is what a plug-in sees.

struct ComponentState
{
    std::unique_ptr<juce::XmlElement> host;
    juce::MemoryBlock component;

    juce::MemoryBlock toHostBlob (const juce::MemoryBlock& damaged) const
    {
        auto copy = std::make_unique<juce::XmlElement> (*host);

        if (auto* element = copy->getChildByName ("IComponent"))
        {
            element->deleteAllTextElements();
            element->addTextElement (damaged.toBase64Encoding());
        }

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*copy, blob);
        return blob;
    }
};

bool readComponentState (juce::AudioPluginInstance& instance, ComponentState& state)
{
    juce::MemoryBlock blob;
    instance.getStateInformation (blob);
    state.host = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (state.host == nullptr)
        return false;

    auto* element = state.host->getChildByName ("IComponent");
    return element != nullptr && state.component.fromBase64Encoding (element->getAllSubText().trim());
}

constexpr const char* trailerMagic = "JUCEPrivateData";

// The LV2 side of runMutations: the plug-in's own block, as its state
// interface saved it, damaged and handed back through that interface. After
// each restore the output must be finite, and the block the plug-in saves next
// must hold finite values and be taken back.
int runLv2Mutations (Context& context, const juce::String& kind, int count)
{
    juce::String error;
    auto instance = Lv2PluginInstance::create (context.target.location, context.target.uri, 48000.0, 256, error);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 2;
    }

    instance->prepareToPlay (48000.0, 256);
    std::mt19937_64 random (context.seed);
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    Signal signal (context.seed);

    // Start from a state with every parameter away from its default, taken by a run.
    for (auto* parameter : instance->getParameters())
        parameter->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));

    instance->processBlock (buffer, midi);
    const auto original = instance->savePluginBlock();

    // The block is JUCE's binary XML: an 8-byte header, then the text.
    if (original.getSize() <= 8 || juce::AudioProcessor::getXmlFromBinary (original.getData(), (int) original.getSize()) == nullptr)
    {
        std::fprintf (stderr, "unexpected state block from the plug-in\n");
        return 2;
    }

    for (int n = 0; n < count; ++n)
    {
        auto damaged = original;
        auto* bytes = static_cast<unsigned char*> (damaged.getData());
        const auto size = (int) damaged.getSize();
        std::uniform_int_distribution<int> anyByte (0, 255);

        if (kind == "bytes")
        {
            for (int flips = std::uniform_int_distribution<int> (1, 8) (random); --flips >= 0;)
                bytes[std::uniform_int_distribution<int> (0, size - 1) (random)] = (unsigned char) anyByte (random);
        }
        else if (kind == "xml")
        {
            for (int flips = std::uniform_int_distribution<int> (1, 4) (random); --flips >= 0;)
            {
                static const char interesting[] = "<>\"'&;=/?! nax0.9e-#";
                const auto at = std::uniform_int_distribution<int> (8, size - 1) (random);
                bytes[at] = (random() & 1) != 0 ? (unsigned char) interesting[random() % (sizeof (interesting) - 1)] : (unsigned char) anyByte (random);
            }
        }
        else if (kind == "truncate")
        {
            damaged.setSize ((size_t) std::uniform_int_distribution<int> (0, size - 1) (random));
        }
        else
        {
            return 2;
        }

        instance->restorePluginBlock (damaged);
        OutputStats stats;

        for (int block = 0; block < 4; ++block)
        {
            signal.fill (buffer, 256, 48000.0);
            instance->processBlock (buffer, midi);
            stats.add (buffer, 256);
        }

        if (stats.nonFinite > 0)
        {
            std::fprintf (stderr, "mutation %d: non-finite output after the restore\n", n);
            return 1;
        }

        const auto saved = instance->savePluginBlock();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

        if (xml == nullptr)
        {
            std::fprintf (stderr, "mutation %d: the plug-in then saves a block it cannot have written\n", n);
            return 1;
        }

        auto valuesChecked = 0;

        // A value beyond its range is clamped by the parameter at every load, so
        // only a value that is no number at all is a fault here.
        for (auto* element : xml->getChildIterator())
        {
            if (! element->hasAttribute ("value"))
                continue;

            ++valuesChecked;

            const auto text = element->getStringAttribute ("value").toStdString();
            char* end = nullptr;
            const auto value = std::strtod (text.c_str(), &end);

            if (text.empty() || end != text.c_str() + text.size() || ! std::isfinite (value))
            {
                std::fprintf (stderr, "mutation %d: the plug-in then holds %s = \"%s\"\n", n, element->getStringAttribute ("id").toRawUTF8(), element->getStringAttribute ("value").toRawUTF8());
                return 1;
            }
        }

        if (valuesChecked == 0)
        {
            std::fprintf (stderr, "mutation %d: no parameter values in the saved block\n", n);
            return 1;
        }

        // What the plug-in saves, it must take back.
        if (const auto status = instance->restorePluginBlock (saved); status != 0)
        {
            std::fprintf (stderr, "mutation %d: the plug-in refuses the block it saved itself (status %d)\n", n, status);
            return 1;
        }

        if (const auto faults = outputPortFaults (*instance); faults.isNotEmpty())
        {
            std::fprintf (stderr, "mutation %d: %s\n", n, faults.toRawUTF8());
            return 1;
        }
    }

    instance->releaseResources();
    return 0;
}

// Where the wrapper's trailer lies in a component state: our block, 8 zero
// bytes, the private data (a juce::ValueTree in JUCE's binary format), its
// size (8 bytes) and the magic text.
struct TrailerLayout
{
    int sizeOffset = 0;
    int privateDataSize = 0;

    int privateDataStart() const { return sizeOffset - privateDataSize; }
    int ourStateSize() const { return privateDataStart() - 8; }
};

// The component state with its private data replaced by `privateData`, and
// the size field to match.
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& component, const TrailerLayout& layout, const juce::MemoryBlock& privateData)
{
    juce::MemoryOutputStream out;
    out.write (component.getData(), (size_t) layout.privateDataStart());
    out << privateData;
    out.writeInt64 ((juce::int64) privateData.getSize());
    out << trailerMagic;
    return out.getMemoryBlock();
}

// A private-data tree whose root's one child has one child, `levels` deep.
juce::MemoryBlock nestedPrivateData (int levels)
{
    juce::MemoryOutputStream out;
    out.writeString (trailerMagic);

    for (int level = 0; level < levels; ++level)
    {
        out.writeCompressedInt (0);
        out.writeCompressedInt (1);
        out.writeString ("t");
    }

    out.writeCompressedInt (0);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

struct DamagedTrailer
{
    juce::MemoryBlock component;
    const char* shape;
    bool ourStateIntact; // only the private data is damaged, so our state must be restored
};

// The trailer kind: the first two are the shapes that once hung and crashed
// the wrapper's reader, the rest random.
DamagedTrailer damageTrailer (int n, std::mt19937_64& random, const juce::MemoryBlock& component, const TrailerLayout& layout)
{
    auto damaged = component;
    auto* bytes = static_cast<unsigned char*> (damaged.getData());
    const auto privateData = bytes + layout.privateDataStart();
    std::uniform_int_distribution<int> anyByte (0, 255);

    // The property count's size byte, which follows the root's type, made 4: the
    // count then takes in the next four bytes, about two billion.
    if (n == 0)
    {
        privateData[std::strlen (trailerMagic) + 1] = 4;
        return { damaged, "property count size byte", true };
    }

    if (n == 1)
        return { withPrivateData (component, layout, nestedPrivateData (50000)), "children nested 50,000 deep", true };

    switch (random() % 4)
    {
        case 0:
        {
            // Any 64-bit value, or near the offset of the size field itself.
            auto value = (random() & 1) != 0 ? random() : (std::uint64_t) (layout.sizeOffset + std::uniform_int_distribution<int> (-64, 64) (random));
            std::memcpy (bytes + layout.sizeOffset, &value, sizeof (value));
            return { damaged, "size field", false };
        }
        case 1:
        {
            // Wrong but inside the block: the tree then starts inside our state.
            const auto value = (std::uint64_t) (layout.privateDataSize + std::uniform_int_distribution<int> (1, layout.ourStateSize()) (random));
            std::memcpy (bytes + layout.sizeOffset, &value, sizeof (value));
            return { damaged, "size field inside the block", false };
        }
        case 2:
        {
            for (int flips = std::uniform_int_distribution<int> (1, 4) (random); --flips >= 0;)
                privateData[std::uniform_int_distribution<int> (0, layout.privateDataSize - 1) (random)] = (unsigned char) anyByte (random);

            return { damaged, "private data bytes", true };
        }
        default:
        {
            // A well-formed tree nested up to 50,000 deep, with one of its counts or lengths then damaged.
            const auto levels = (random() & 7) == 0 ? std::uniform_int_distribution<int> (1, 50000) (random) : std::uniform_int_distribution<int> (1, 64) (random);
            auto tree = nestedPrivateData (levels);
            static_cast<unsigned char*> (tree.getData())[std::uniform_int_distribution<int> (0, (int) tree.getSize() - 1) (random)] = (unsigned char) ((random() & 1) != 0 ? 4 : anyByte (random));
            return { withPrivateData (component, layout, tree), "nested tree", true };
        }
    }
}

// Runs in a child process: restores `count` damaged states of one kind and
// checks the instance after each. Returns the process's exit code.
int runMutations (Context& context, const juce::String& kind, int count)
{
    if (context.target.isLv2())
        return runLv2Mutations (context, kind, count);

    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 256, error);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 2;
    }

    instance->prepareToPlay (48000.0, 256);
    std::mt19937_64 random (context.seed);

    // Start from a state with every parameter away from its default.
    const auto moveOurParameters = [&]
    {
        for (int i = 0; i < (int) params::allIds.size(); ++i)
            instance->getParameters()[i]->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
    };

    moveOurParameters();
    auto* bypass = instance->getBypassParameter();
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 256);
    buffer.clear();
    juce::MidiBuffer midi;

    // The trailer holds the wrapper's bypass switch: saved on, so that a
    // restore that loses it shows.
    if (kind == "trailer")
    {
        if (bypass == nullptr)
        {
            std::fprintf (stderr, "the VST3 instance has no bypass parameter\n");
            return 2;
        }

        bypass->setValueNotifyingHost (1.0f);
        instance->processBlock (buffer, midi);
    }

    ComponentState original;

    if (! readComponentState (*instance, original))
    {
        std::fprintf (stderr, "could not read the component state\n");
        return 2;
    }

    // The component state is our block, then the wrapper's: 8 zero bytes, its
    // private data, the private data's size (8 bytes) and the magic text.
    const auto trailerSizeOffset = (int) original.component.getSize() - (int) std::strlen (trailerMagic) - 8;
    std::uint64_t privateDataSize = 0;

    if (trailerSizeOffset > 0)
        std::memcpy (&privateDataSize, static_cast<const char*> (original.component.getData()) + trailerSizeOffset, sizeof (privateDataSize));

    const auto ourStateSize = trailerSizeOffset - (int) privateDataSize - 8;

    if (trailerSizeOffset <= 0 || ourStateSize <= 8)
    {
        std::fprintf (stderr, "unexpected component state layout\n");
        return 2;
    }

    const TrailerLayout layout { trailerSizeOffset, (int) privateDataSize };
    Signal signal (context.seed);

    if (kind == "trailer")
    {
        // The undamaged state first: the switch must come back on.
        bypass->setValueNotifyingHost (0.0f);
        instance->processBlock (buffer, midi);
        const auto blob = original.toHostBlob (original.component);
        instance->setStateInformation (blob.getData(), (int) blob.getSize());

        if (bypass->getValue() < 0.5f)
        {
            std::fprintf (stderr, "the undamaged state does not restore the bypass switch\n");
            return 1;
        }
    }

    double slowestRestoreMs = 0.0;
    int slowestRestore = -1;
    const char* slowestShape = "";

    for (int n = 0; n < count; ++n)
    {
        auto damaged = original.component;
        auto* bytes = static_cast<unsigned char*> (damaged.getData());
        const auto size = (int) damaged.getSize();
        std::uniform_int_distribution<int> anyByte (0, 255);
        const char* shape = kind.toRawUTF8();
        auto ourStateIntact = false;

        if (kind == "bytes")
        {
            // Anywhere in our own state, header included; the wrapper's part has its own kind.
            for (int flips = std::uniform_int_distribution<int> (1, 8) (random); --flips >= 0;)
                bytes[std::uniform_int_distribution<int> (0, ourStateSize - 1) (random)] = (unsigned char) anyByte (random);
        }
        else if (kind == "xml")
        {
            // Damage only the XML text, so the framing still holds and the parser and our reader see it.
            const auto xmlEnd = ourStateSize;

            for (int flips = std::uniform_int_distribution<int> (1, 4) (random); --flips >= 0;)
            {
                static const char interesting[] = "<>\"'&;=/?! nax0.9e-#";
                const auto at = std::uniform_int_distribution<int> (8, xmlEnd - 1) (random);
                bytes[at] = (random() & 1) != 0 ? (unsigned char) interesting[random() % (sizeof (interesting) - 1)] : (unsigned char) anyByte (random);
            }
        }
        else if (kind == "truncate")
        {
            damaged.setSize ((size_t) std::uniform_int_distribution<int> (0, size - 1) (random));
        }
        else if (kind == "trailer")
        {
            auto trailer = damageTrailer (n, random, original.component, layout);
            damaged = std::move (trailer.component);
            shape = trailer.shape;
            ourStateIntact = trailer.ourStateIntact;
        }
        else
        {
            return 2;
        }

        // Our state is then restored whatever the trailer holds: moved first
        // (the host hands the moves to the plug-in with the next block), so that a restore shows.
        if (ourStateIntact)
        {
            moveOurParameters();
            buffer.clear();
            instance->processBlock (buffer, midi);
        }

        const auto blob = original.toHostBlob (damaged);
        const auto restoreStart = std::chrono::steady_clock::now();

        {
            const StepScope restoreScope ("restore", 10);
            instance->setStateInformation (blob.getData(), (int) blob.getSize());
        }

        const auto restoreMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - restoreStart).count();

        if (restoreMs > slowestRestoreMs)
        {
            slowestRestoreMs = restoreMs;
            slowestRestore = n;
            slowestShape = shape;
        }

        juce::String problems;

        if (const auto outOfRange = parametersOutOfRange (*instance); outOfRange.isNotEmpty())
            problems << "parameters out of range: " << outOfRange;

        // What the plug-in then saves is its own state; the host's copy of the values follows later.
        if (ourStateIntact)
        {
            ComponentState now;

            if (! readComponentState (*instance, now) || now.component.getSize() < (size_t) ourStateSize
                || std::memcmp (now.component.getData(), original.component.getData(), (size_t) ourStateSize) != 0)
                problems << "our state is not the one restored (" << shape << ")";
        }

        if (problems.isNotEmpty())
        {
            std::fprintf (stderr, "mutation %d: %s\n", n, problems.toRawUTF8());
            return 1;
        }

        OutputStats stats;

        for (int block = 0; block < 4; ++block)
        {
            signal.fill (buffer, 256, 48000.0);
            instance->processBlock (buffer, midi);
            stats.add (buffer, 256);
        }

        if (stats.nonFinite > 0)
        {
            std::fprintf (stderr, "mutation %d: non-finite output after the restore\n", n);
            return 1;
        }
    }

    instance->releaseResources();

    if (slowestRestore >= 0)
        std::printf ("       %s: slowest of %d restores %.1f ms (mutation %d, %s)\n", kind.toRawUTF8(), count, slowestRestoreMs, slowestRestore, slowestShape);

    return 0;
}

// Runs in a child process: blocks up to four times the prepared size, which a
// VST3 host must not send but some do.
int runOversizedBlocks (Context& context, int count)
{
    constexpr int preparedBlock = 256;
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, preparedBlock, error);

    if (instance == nullptr)
        return 2;

    instance->prepareToPlay (48000.0, preparedBlock);
    std::mt19937_64 random (context.seed);
    juce::AudioBuffer<float> storage (instance->getTotalNumOutputChannels(), 4 * preparedBlock);
    juce::MidiBuffer midi;
    Signal signal (context.seed);
    OutputStats stats;

    for (int block = 0; block < count; ++block)
    {
        const auto numSamples = std::uniform_int_distribution<int> (1, 4 * preparedBlock) (random);
        signal.fill (storage, numSamples, 48000.0);
        processView (*instance, storage, numSamples, midi);
        stats.add (storage, numSamples);
    }

    instance->releaseResources();

    if (stats.nonFinite > 0)
    {
        std::fprintf (stderr, "%lld non-finite output samples\n", (long long) stats.nonFinite);
        return 1;
    }

    return 0;
}

// A child's deadline for `count` restores or blocks: generous, as a hang is
// caught per restore.
int childSeconds (int count)
{
    return 80 + count / 10;
}

// Runs one kind of damage in a child process, so that a crash is a finding
// rather than the end of the run. Returns -signal for a crash.
int runChild (Context& context, const juce::String& kind, int count, int timeoutSeconds)
{
    std::vector<std::string> arguments { context.executable.toStdString(), "--" + context.target.formatName.toStdString(), context.target.location.toStdString(), "--seed", std::to_string (context.seed), "--child", kind.toStdString(), std::to_string (count) };

    if (context.target.isLv2())
        arguments.insert (arguments.end(), { "--uri", context.target.uri.toStdString() });
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);
    std::fflush (nullptr);
    const auto child = fork();

    if (child == 0)
    {
        execv (argv[0], argv.data());
        std::_Exit (127);
    }

    const auto deadline = nowMs() + timeoutSeconds * 1000;
    int status = 0;

    while (waitpid (child, &status, WNOHANG) == 0)
    {
        if (nowMs() > deadline)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            return 1000; // hang
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return WIFSIGNALED (status) ? -WTERMSIG (status) : WEXITSTATUS (status);
}

juce::String damagedStates (Context& context)
{
    juce::String problems;

    for (const auto* kind : { "xml", "bytes", "truncate", "trailer" })
    {
        // The trailer is the VST3 wrapper's.
        if ((context.target.isLv2() && juce::String (kind) == "trailer") || (context.onlyKind.isNotEmpty() && context.onlyKind != kind))
            continue;

        // Each restore has its own deadline in the child; this one is for the whole run.
        const auto result = runChild (context, kind, context.mutationsPerKind, childSeconds (context.mutationsPerKind));
        const auto outcome = result == 0      ? juce::String ("ok")
                             : result == 1000 ? juce::String ("hang")
                             : result < 0     ? "crash (signal " + juce::String (-result) + ")"
                                              : "failure (exit " + juce::String (result) + ")";
        const auto line = juce::String (kind) + ": " + juce::String (context.mutationsPerKind) + " restores, " + outcome;
        report (result == 0 ? "info" : "FAIL", juce::String ("damaged-states/") + kind, line);

        if (result != 0)
            problems << kind << " " << outcome << "; ";
    }

    return problems;
}

juce::String oversizedBlocks (Context& context)
{
    const auto result = runChild (context, "oversized", 2000, 90);

    if (result == 0)
        return {};

    const auto outcome = result == 1000 ? juce::String ("hang") : result < 0 ? "crash (signal " + juce::String (-result) + ")"
                                                                             : "failure (exit " + juce::String (result) + ")";

    // JUCE 7.0.5's VST3 wrapper copies every block into scratch buffers sized
    // at prepare time, so a larger block overruns them before our code runs.
    // The LV2 wrapper is ours: no excuse there.
    if (! context.strictWrapper && ! context.target.isLv2())
    {
        ++knownFaults;
        report ("KNOWN", "oversized-blocks", outcome + " (the VST3 wrapper's scratch buffers hold only the prepared block size)");
        return {};
    }

    return outcome;
}

// Without a window manager some atoms JUCE sets on its windows do not exist,
// and Xlib's default handler ends the process on the first such error. A JUCE
// application installs a tolerant handler; a host program has to do it itself,
// and again whenever a JUCE copy (ours or the plug-in's) may have restored the default.
void tolerateXErrors()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    static juce::DynamicLibrary x11 ("libX11.so.6");

    if (auto* function = x11.getFunction ("XSetErrorHandler"))
        reinterpret_cast<SetErrorHandler> (function) ([] (void*, void*)
                                                      { return 0; });
}

juce::String editorWhileProcessing (Context& context)
{
    if (! context.haveDisplay)
        return "no X display (Xvfb did not start)";

    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 256, error);

    if (instance == nullptr)
        return error;

    if (! instance->hasEditor())
        return "no editor";

    instance->prepareToPlay (48000.0, 256);
    AudioThread audio (*instance, 48000.0, 256, context.seed, true);
    std::mt19937_64 random (context.seed);
    juce::String problems;

    for (int round = 0; round < 3; ++round)
    {
        tolerateXErrors();
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        tolerateXErrors();

        if (editor == nullptr)
        {
            problems << "round " << juce::String (round) << ": no editor created; ";
            break;
        }

        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        tolerateXErrors();

        for (int step = 0; step < 8; ++step)
        {
            setRandomParameter (*instance, random);
            pumpMessages (10);
        }

        if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
            problems << "round " << juce::String (round) << ": editor of size " << editor->getBounds().toString() << "; ";

        editor.reset();
        tolerateXErrors();
        pumpMessages (20);
    }

    audio.stop();

    if (audio.stats.nonFinite > 0)
        problems << juce::String (audio.stats.nonFinite) << " non-finite output samples; ";

    instance->releaseResources();
    return problems;
}

// NaN, infinity, denormal and huge bursts. After a short recovery the output
// from clean input must be finite, and after silence it must be silent.
juce::String burstsAndSilence (Context& context)
{
    juce::String error;
    auto instance = createInstance (context.target, 48000.0, 512, error);

    if (instance == nullptr)
        return error;

    const auto inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        float value;
    } bursts[] = { { "none", 0.0f }, { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "+inf", inf }, { "-inf", -inf }, { "denormal", 1.0e-41f }, { "1e30", 1.0e30f }, { "-1e30", -1.0e30f } };

    const auto& parameters = instance->getParameters();
    const auto routing = parameterIndex (params::id::routing);
    const auto gainMatch = parameterIndex (params::id::gainMatch);
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    juce::String problems;
    std::mt19937_64 random (context.seed);

    auto run = [&] (double seconds, auto&& fill)
    {
        OutputStats stats;

        for (int done = 0; done < (int) (seconds * rate); done += block)
        {
            fill();
            {
                audioguard::ScopedAudioThread audio;
                instance->processBlock (buffer, midi);
                ++guardedBlocks;
            }
            stats.add (buffer, block);

            if (guardedBlocks % 256 == 0)
                drainAudioThreadEvents();
        }

        return stats;
    };

    for (const auto& burst : bursts)
    {
        for (const auto routingValue : { 0.0f, 0.5f, 1.0f })
        {
            instance->prepareToPlay (rate, block);
            parameters[routing]->setValue (routingValue);
            parameters[gainMatch]->setValue ((random() & 1) != 0 ? 1.0f : 0.0f);
            Signal signal (random());
            auto clean = [&]
            { signal.fill (buffer, block, rate); };
            auto silence = [&]
            { buffer.clear(); };

            run (0.2, clean);
            run (0.02, [&]
                 {
                     clean();
                     // The burst covers part of the block and one channel more than the other.
                     for (int i = 100; i < 400; ++i)
                     {
                         buffer.setSample (0, i, burst.value);
                         if (i % 3 == 0)
                             buffer.setSample (buffer.getNumChannels() - 1, i, burst.value);
                     } });
            run (0.25, clean); // recovery
            const auto afterBurst = run (0.5, clean);
            const auto tail = std::max (0.0, instance->getTailLengthSeconds());
            run (tail + 2.0, silence);
            const auto silent = run (0.5, silence);
            instance->releaseResources();

            const auto where = juce::String (burst.name) + " (routing " + juce::String (routingValue) + ")";

            if (afterBurst.nonFinite > 0)
                problems << where << ": " << juce::String (afterBurst.nonFinite) << " non-finite samples from clean input; ";

            if (silent.nonFinite > 0 || silent.peak > 1.0e-5f)
                problems << where << ": silence in gave peak " << juce::String (silent.peak) << " / " << juce::String (silent.nonFinite) << " non-finite; ";
        }
    }

    return problems + parametersOutOfRange (*instance) + outputPortFaults (*instance);
}

// A host may write anything into an LV2 control port, every block: NaN,
// infinities, huge values, values far outside the port's range, into the
// parameters and the enabled and free-wheeling switches alike. The output must
// stay finite throughout and, once the ports hold sane values again, clean
// input must give finite output and silence must give silence.
juce::String hostileControlPorts (Context& context)
{
    juce::String error;
    constexpr double rate = 48000.0;
    constexpr int maximumBlock = 512;
    auto instance = Lv2PluginInstance::create (context.target.location, context.target.uri, rate, maximumBlock, error);

    if (instance == nullptr)
        return error;

    std::vector<int> controlPorts;

    for (int p = 0; p < instance->getNumPorts(); ++p)
        if (instance->isControlInput (p))
            controlPorts.push_back (p);

    const auto enabledPort = instance->getDesignatedPort (LV2_CORE_PREFIX "enabled");
    const auto freeWheelingPort = instance->getDesignatedPort (LV2_CORE_PREFIX "freeWheeling");

    if (enabledPort < 0 || freeWheelingPort < 0)
        return "no enabled or free-wheeling port";

    const auto inf = std::numeric_limits<float>::infinity();
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e30f, -1.0e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), 1.0e-41f, -0.0f, 1.0e6f, -1.0e6f };
    std::mt19937_64 random (context.seed);
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), maximumBlock);
    juce::MidiBuffer midi;
    Signal signal (context.seed);
    juce::String problems;
    instance->prepareToPlay (rate, maximumBlock);

    auto run = [&] (int blocks, auto&& fill, auto&& writePorts)
    {
        OutputStats stats;

        for (int block = 0; block < blocks; ++block)
        {
            writePorts();
            const auto numSamples = fill();
            {
                audioguard::ScopedAudioThread audio;
                processView (*instance, buffer, numSamples, midi);
                ++guardedBlocks;
            }
            stats.add (buffer, numSamples);

            if (guardedBlocks % 256 == 0)
                drainAudioThreadEvents();
        }

        return stats;
    };

    auto clean = [&]
    {
        signal.fill (buffer, maximumBlock, rate);
        return maximumBlock;
    };
    auto silence = [&]
    {
        buffer.clear();
        return maximumBlock;
    };
    auto saneValues = [&]
    {
        for (auto* parameter : instance->getParameters())
            parameter->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));

        instance->writeControlPort (enabledPort, 1.0f);
        instance->writeControlPort (freeWheelingPort, 0.0f);
    };

    for (int round = 0; round < 6; ++round)
    {
        saneValues();
        const auto attack = run (
            2000, [&]
            {
                                     // Random lengths, 0 and 1 among them.
                                     const auto numSamples = std::uniform_int_distribution<int> (-2, maximumBlock) (random);
                                     signal.fill (buffer, juce::jmax (0, numSamples), rate);
                                     return juce::jmax (0, numSamples); },
            [&]
            {
                                     for (const auto port : controlPorts)
                                     {
                                         if (std::uniform_int_distribution<int> (0, 3) (random) != 0)
                                             continue;

                                         const auto pick = std::uniform_int_distribution<int> (0, (int) std::size (hostile)) (random);
                                         // The last pick: any value the float can hold, by its bits.
                                         float value = 0.0f;

                                         if (pick < (int) std::size (hostile))
                                             value = hostile[pick];
                                         else
                                         {
                                             const auto bits = (std::uint32_t) random();
                                             std::memcpy (&value, &bits, sizeof (value));
                                         }

                                         instance->writeControlPort (port, value);
                                     } });
        saneValues();
        run (25, clean, [] {}); // recovery
        const auto afterAttack = run (50, clean, [] {});
        run (250, silence, [] {}); // the tails
        const auto silent = run (50, silence, [] {});

        if (attack.nonFinite > 0)
            problems << "round " << juce::String (round) << ": " << juce::String (attack.nonFinite) << " non-finite samples while the ports held hostile values; ";

        if (afterAttack.nonFinite > 0 || afterAttack.peak < 1.0e-4f)
            problems << "round " << juce::String (round) << ": " << juce::String (afterAttack.nonFinite) << " non-finite samples, peak " << juce::String (afterAttack.peak) << " from clean input afterwards; ";

        if (silent.nonFinite > 0 || silent.peak > 1.0e-5f)
            problems << "round " << juce::String (round) << ": silence in gave peak " << juce::String (silent.peak) << " / " << juce::String (silent.nonFinite) << " non-finite; ";
    }

    instance->releaseResources();
    return problems + outputPortFaults (*instance);
}

juce::String audioThreadCleanliness (Context&)
{
    if (! audioguard::isAvailable())
    {
        report ("skip", "audio-thread", "allocation and lock checks are not available under AddressSanitizer");
        return {};
    }

    const auto& total = audioThreadFindings.total;
    using audioguard::Kind;
    using audioguard::Origin;

    report ("info", "audio-thread", juce::String (guardedBlocks.load()) + " blocks watched; allocations: ours " + juce::String (total.get (Kind::allocation, Origin::ourCode)) + ", format wrapper " + juce::String (total.get (Kind::allocation, Origin::pluginWrapper)) + ", host " + juce::String (total.get (Kind::allocation, Origin::host)) + "; locks: ours " + juce::String (total.get (Kind::lock, Origin::ourCode)) + ", format wrapper " + juce::String (total.get (Kind::lock, Origin::pluginWrapper)) + ", host " + juce::String (total.get (Kind::lock, Origin::host)));

    for (const auto kind : { Kind::allocation, Kind::lock })
        if (total.get (kind, Origin::pluginWrapper) > 0)
            report ("info", "audio-thread", "format wrapper, e.g. " + audioguard::firstEventDescription (kind, Origin::pluginWrapper));

    juce::String problems;

    if (total.unattributed > 0)
        problems << juce::String ((juce::int64) total.unattributed) << " events recorded beyond the recorder's capacity were not attributed; ";

    for (const auto kind : { Kind::allocation, Kind::lock })
        if (total.get (kind, Origin::ourCode) > 0)
            problems << juce::String (total.get (kind, Origin::ourCode)) << "x " << audioguard::firstEventDescription (kind, Origin::ourCode) << "; ";

    return problems;
}

//==============================================================================
// A private X server for the editor case.

struct XServer
{
    juce::ChildProcess process;
    juce::String display;

    bool start()
    {
        juce::Random random;

        for (int attempt = 0; attempt < 20 && display.isEmpty(); ++attempt)
        {
            const auto requested = ":" + juce::String (100 + random.nextInt (900));

            if (! process.start (juce::StringArray { "Xvfb", requested, "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp" }, juce::ChildProcess::wantStdOut))
                return false;

            juce::String reported;
            char c = 0;

            while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
                reported << c;

            if (":" + reported.trim() == requested)
                display = requested;
            else
                process.kill();
        }

        return display.isNotEmpty();
    }

    ~XServer()
    {
        if (process.isRunning())
            process.kill();
    }
};

void printUsage()
{
    std::printf ("usage: plovern_validator (--vst3 BUNDLE | --lv2 BUNDLE [--uri URI]) [--seed N] [--mutations-per-kind N] [--strict-wrapper] [--only NAME] [--kind DAMAGE]\n");
}
} // namespace

int main (int argc, char** argv)
{
    Context context;
    juce::String formatName, location, mutationKind, only, uri;
    int mutationCount = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        const auto hasValue = i + 1 < argc;

        if ((argument == "--vst3" || argument == "--lv2") && hasValue)
        {
            formatName = argument.substring (2);
            location = argv[++i];
        }
        else if (argument == "--seed" && hasValue)
            context.seed = (std::uint64_t) juce::String (argv[++i]).getLargeIntValue();
        else if (argument == "--mutations-per-kind" && hasValue)
            context.mutationsPerKind = juce::String (argv[++i]).getIntValue();
        else if (argument == "--uri" && hasValue)
            uri = argv[++i];
        else if (argument == "--strict-wrapper")
            context.strictWrapper = true;
        else if (argument == "--only" && hasValue)
            only = argv[++i];
        else if (argument == "--kind" && hasValue)
            context.onlyKind = argv[++i];
        else if (argument == "--child" && i + 2 < argc)
        {
            mutationKind = argv[++i];
            mutationCount = juce::String (argv[++i]).getIntValue();
        }
        else
        {
            printUsage();
            return 2;
        }
    }

    if (formatName.isEmpty())
    {
        printUsage();
        return 2;
    }

    if (std::getenv ("PLOVERN_VALIDATOR_STRICT_WRAPPER") != nullptr)
        context.strictWrapper = true;

    context.executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Every plug-in of an LV2 bundle unless one is named.
    juce::StringArray uris;

    if (formatName == "lv2")
    {
        if (uri.isNotEmpty())
            uris.add (uri);
        else
            uris.addArray ({ "https://moxen.audio/plugins/plovern", "https://moxen.audio/plugins/plovern#mono" });
    }
    else
        uris.add ({});

    context.target = makeTarget (formatName, location, uris[0]);

    // The display must be chosen before JUCE opens one; the LV2 pass has no editor case.
    std::unique_ptr<XServer> xServer;

    if (mutationKind.isEmpty() && (only.isEmpty() || only == "editor") && ! context.target.isLv2())
    {
        xServer = std::make_unique<XServer>();

        if (xServer->start())
        {
            setenv ("DISPLAY", xServer->display.toRawUTF8(), 1);
            context.haveDisplay = true;
        }
    }
    else
    {
        unsetenv ("DISPLAY");
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    startWatchdog();

    if (mutationKind.isNotEmpty())
    {
        CaseScope scope ("child", mutationKind == "oversized" ? 80 : childSeconds (mutationCount) - 10);

        if (mutationKind == "oversized")
            return runOversizedBlocks (context, mutationCount);

        return runMutations (context, mutationKind, mutationCount);
    }

    enum Formats
    {
        vst3 = 1,
        lv2 = 2,
        both = vst3 | lv2
    };

    const struct
    {
        const char* name;
        int seconds;
        CaseFunction function;
        int formats;
    } cases[] = {
        { "open-close", 60, openAndClose, both },
        { "bus-layouts", 30, busLayouts, vst3 }, // an LV2 plug-in's ports are its layout
        { "rates-and-block-sizes", 120, sampleRatesAndBlockSizes, both },
        { "random-blocks-automation", 120, randomBlocksAndAutomation, both },
        { "program-changes", 60, programChangesWhileProcessing, both },
        { "message-thread-changes", 60, messageThreadChangesWhileProcessing, both },
        { "state-round-trips", 60, stateRoundTrips, both },
        { "damaged-states", 40 + 4 * childSeconds (context.mutationsPerKind), damagedStates, both },
        { "oversized-blocks", 100, oversizedBlocks, both },
        { "hostile-control-ports", 120, hostileControlPorts, lv2 },
        { "editor", 60, editorWhileProcessing, vst3 }, // the LV2 UI has a host test of its own
        { "bursts-and-silence", 120, burstsAndSilence, both },
        { "audio-thread", 10, audioThreadCleanliness, both },
    };

    const auto thisFormat = context.target.isLv2() ? lv2 : vst3;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> keepers;

    for (const auto& pluginUri : uris)
    {
        context.target = makeTarget (formatName, location, pluginUri);
        std::printf ("Validating %s %s%s (seed %llu)\n", formatName.toRawUTF8(), location.toRawUTF8(), pluginUri.isEmpty() ? "" : (" " + pluginUri).toRawUTF8(), (unsigned long long) context.seed);

        // One instance stays alive for the whole run, so the module stays loaded
        // at the address whose symbol table is read here.
        juce::String loadError;
        keepers.push_back (createInstance (context.target, 48000.0, 512, loadError));

        if (keepers.back() == nullptr)
        {
            report ("FAIL", "load", loadError);
            return 1;
        }

        if (audioguard::isAvailable() && keepers.size() == 1)
        {
            // The guard must see an allocation and a lock on a watched thread, or
            // every "none of ours" below would mean nothing.
            {
                std::mutex mutex;
                audioguard::ScopedAudioThread audio;
                void* volatile block = std::malloc (16);
                std::free (block);
                const std::lock_guard<std::mutex> lock (mutex);
            }

            const auto selfTest = audioguard::takeEvents();

            if (selfTest.get (audioguard::Kind::allocation, audioguard::Origin::host) == 0 || selfTest.get (audioguard::Kind::lock, audioguard::Origin::host) == 0)
            {
                report ("FAIL", "load", "the audio-thread guard does not see allocations or locks");
                return 1;
            }

            std::string error;

            // The LV2 wrapper (the Instance class in its own anonymous namespace) is our code too.
            const auto attributed = context.target.isLv2()
                                        ? audioguard::setPluginBinary (context.target.binary.toStdString(), { "VarlinProcessor", "N6varlin", "N7presets", "_GLOBAL__N_18Instance" }, error)
                                        : audioguard::setPluginBinary (context.target.binary.toStdString(), { "VarlinProcessor", "N6varlin", "N7presets" }, error);

            if (! attributed)
            {
                report ("FAIL", "load", "cannot attribute audio-thread events: " + juce::String (error));
                return 1;
            }
        }

        for (const auto& testCase : cases)
        {
            if ((testCase.formats & thisFormat) == 0)
                continue;

            if (only.isNotEmpty() && only != testCase.name && juce::String (testCase.name) != "audio-thread")
                continue;

            const auto start = nowMs();
            juce::String problems;

            {
                CaseScope scope (testCase.name, testCase.seconds);
                problems = testCase.function (context);
            }

            drainAudioThreadEvents();
            const auto took = juce::String (nowMs() - start) + " ms";

            if (problems.isEmpty())
                report ("ok", testCase.name, took);
            else
            {
                ++failures;
                report ("FAIL", testCase.name, problems + "(" + took + ")");
            }
        }

        // Each plug-in's audio-thread findings stand on their own.
        audioThreadFindings = {};
        guardedBlocks = 0;
    }

    std::printf ("%d failed, %d known faults\n", failures, knownFaults);
    return failures == 0 ? 0 : 1;
}
