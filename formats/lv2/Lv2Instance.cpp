/*
 * Runs the processor as an LV2 plug-in, with the work split between the host's audio calls and the
 * JUCE message thread. connect() stores port addresses, activate() prepares the processor, and
 * run() takes the control ports that moved, processes the audio in the output buffers, then writes
 * latency and meters. run() leaves a new value in latestValue with a pending flag, and a preset
 * match in matchedPreset with a count; syncParametersFromPorts() later carries both to the
 * parameter objects and the bank. save() syncs before it writes the state, and restore() refreshes
 * latestValue so that an older port value does not come back.
 */
#include "formats/lv2/Lv2Instance.h"

#include "engine/SampleLoops.h"
#include "plugin/PluginEditor.h"
#include "plugin/StateSchema.h"
#include "ui/Preparation.h"

#include <lv2/atom/atom.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace lv2wrapper
{
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    // The list ends at a null pointer, and a null list counts as empty. A feature listed with null
    // data gives the same result as one that is not listed.
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;

    return nullptr;
}

Instance::Instance (double sampleRateIn, int channels, int announcedMaxBlockSize, const LV2_URID_Map& map)
    : sampleRate (sampleRateIn)
    , numChannels (channels)
    , maxBlockSize (juce::jlimit (1, largestPreparedBlock, announcedMaxBlockSize))
    , samplesPerLevels ((juce::int64) (meterSeconds * sampleRateIn))
{
    chunkType = map.map (map.handle, LV2_ATOM__Chunk);
    stateKey = map.map (map.handle, lv2ports::stateKeyUri);

    // This waits for the message thread, so the processor exists by the time the loop below asks
    // it for its parameters.
    callOnMessageThread ([this]
                         {
                             processor = std::make_unique<VarlinProcessor>();
                             const auto set = channelSet();
                             processor->setBusesLayout ({ { set }, { set } });
                             ui::preparation::startSoon (&VarlinEditor::drawLayersAhead); });

    for (size_t i = 0; i < numParameters; ++i)
    {
        parameters[i] = processor->apvts.getParameter (params::allIds[i]);
        rawValues[i] = processor->apvts.getRawParameterValue (params::allIds[i]);
        // NaN has a different bit pattern from every finite value, so the first finite value on a
        // newly connected port counts as moved, even one equal to the default.
        lastPortValue[i] = std::numeric_limits<float>::quiet_NaN();
        parameterPorts[i] = &lastPortValue[i]; // unconnected: never differs
        latestValue[i] = rawValues[i]->load();
        tracked[i] = ! processor->bank.isExcluded (parameters[i]->paramID);
    }

    for (size_t m = 0; m < meterPorts.size(); ++m)
        meterPorts[m] = &unconnectedMeters[m];

    processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
}

Instance::~Instance()
{
    // The processor's timers and listeners live on the message thread; end them there.
    callOnMessageThread ([this]
                         { processor.reset(); });
}

juce::AudioChannelSet Instance::channelSet() const
{
    return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

void Instance::connect (uint32_t port, void* data)
{
    auto* value = static_cast<float*> (data);

    // A parameter port disconnected with null falls back to its own lastPortValue, so the
    // comparison in run() reads the same float twice and finds no move. The audio ranges are
    // tested in ascending order: what lies below the first output is an input, so the last test
    // needs no lower bound.
    if (const auto parameter = lv2ports::parameterAt (port, (uint32_t) numChannels))
        parameterPorts[*parameter] = value != nullptr ? value : &lastPortValue[*parameter];
    else if (port == lv2ports::enabled)
        enabledPort = value;
    else if (port == lv2ports::freeWheeling)
        freeWheelingPort = value;
    else if (port == lv2ports::latency)
        latencyPort = value;
    else if (port >= lv2ports::fetGainReduction && port <= lv2ports::matchGain)
        meterPorts[port - lv2ports::fetGainReduction] = value != nullptr ? value : &unconnectedMeters[port - lv2ports::fetGainReduction];
    else if (port >= lv2ports::firstAudio && port < lv2ports::audioOut (0, (uint32_t) numChannels))
        inputs[port - lv2ports::firstAudio] = value;
    else if (port < lv2ports::firstTrailingParameter ((uint32_t) numChannels))
        outputs[port - lv2ports::audioOut (0, (uint32_t) numChannels)] = value;
}

void Instance::activate()
{
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor->prepareToPlay (sampleRate, maxBlockSize);
    startFromPorts = true;
    heldInputPeak = 0.0f;
    heldOutputPeak = 0.0f;
    // Large enough that the first run converts the levels at once. The counter is 64 bits wide, so
    // adding a run's length to this does not wrap.
    samplesSinceLevels = std::numeric_limits<uint32_t>::max();
}

void Instance::run (uint32_t numSamples) noexcept
{
    // The ports are read before the prepareToPlay() below, so that it starts from their values. A
    // run of zero samples still gets this far, and still writes latency and meters.
    if (controlPortsMoved())
        readControlPorts();

    // The values a host has set by its first run() are where the processor
    // starts, as a restored project's are, not changes to glide to from the
    // defaults, so a file rendered in one go (GStreamer, ffmpeg) starts as
    // plovern's render does. Some hosts connect and set their control ports
    // only now (ffmpeg), so activate() cannot know them. The processor was
    // prepared for these sizes in activate(), so this allocates nothing.
    if (std::exchange (startFromPorts, false))
        processor->prepareToPlay (sampleRate, maxBlockSize);

    const auto freeWheeling = freeWheelingPort != nullptr && *freeWheelingPort > 0.5f;

    if (freeWheeling != processor->isNonRealtime())
        processor->setNonRealtime (freeWheeling);

    // An unconnected port counts as enabled.
    const auto bypassed = enabledPort != nullptr && *enabledPort < 0.5f;

    // With maxBlockSize 8192, a run of 20000 samples is processed as 8192, 8192 and 3616.
    for (uint32_t start = 0; start < numSamples; start += (uint32_t) maxBlockSize)
    {
        // The smaller value is taken while both are unsigned, since numSamples itself may not fit
        // an int.
        const auto length = (int) juce::jmin ((uint32_t) maxBlockSize, numSamples - start);
        std::array<float*, 2> channels {};

        for (int c = 0; c < numChannels; ++c)
        {
            // Processing happens in place in the output buffer, so the input has to be there
            // first.
            channels[(size_t) c] = outputs[(size_t) c] + start;

            // Hosts may hand the same buffer for input and output.
            if (inputs[(size_t) c] != outputs[(size_t) c])
                std::memmove (channels[(size_t) c], inputs[(size_t) c] + start, (size_t) length * sizeof (float));
        }

        if (bypassed)
            processor->processChannelsBypassed (channels.data(), numChannels, length);
        else
            processor->processChannels (channels.data(), numChannels, length);
    }

    // The latency of the settings the last block was processed with, which a
    // host reads after this run.
    if (latencyPort != nullptr)
        *latencyPort = (float) processor->processingLatencySamples();

    // Bypassed runs leave the held peaks and last levels alone; after bypass the level ports show
    // those levels until the next conversion.
    if (! bypassed)
        followLevels (numSamples);

    writeMeters (bypassed);
}

void Instance::writeMeters (bool bypassed) noexcept
{
    using lv2ports::meters;
    using lv2ports::withinRange;

    if (bypassed)
    {
        for (size_t m = 0; m < meterPorts.size(); ++m)
            *meterPorts[m] = meters[m].defaultValue;

        return;
    }

    *meterPorts[0] = withinRange (meters[0], processor->fetGainReductionDb.load (std::memory_order_relaxed));
    *meterPorts[1] = withinRange (meters[1], processor->optoGainReductionDb.load (std::memory_order_relaxed));
    *meterPorts[2] = inputLevelDb;
    *meterPorts[3] = outputLevelDb;
    *meterPorts[4] = matchGainDb;
}

void Instance::followLevels (uint32_t numSamples) noexcept
{
    heldInputPeak = engine::largerPeak (heldInputPeak, processor->inputLevelDb.linearValue());
    heldOutputPeak = engine::largerPeak (heldOutputPeak, processor->outputLevelDb.linearValue());
    samplesSinceLevels += numSamples;

    // At 48000 Hz samplesPerLevels is 480, so with runs of 64 samples the eighth (512) converts.
    // The count then restarts at 0, without carrying over the extra 32.
    if (samplesSinceLevels < samplesPerLevels)
        return;

    inputLevelDb = lv2ports::withinRange (lv2ports::meters[2], engine::PeakMeter::decibelsOf (heldInputPeak));
    outputLevelDb = lv2ports::withinRange (lv2ports::meters[3], engine::PeakMeter::decibelsOf (heldOutputPeak));
    matchGainDb = lv2ports::withinRange (lv2ports::meters[4], processor->matchGainDb.load());
    heldInputPeak = 0.0f;
    heldOutputPeak = 0.0f;
    samplesSinceLevels = 0;
}

void Instance::syncParametersFromPorts()
{
    const auto now = juce::Time::getMillisecondCounter();

    for (size_t i = 0; i < numParameters; ++i)
    {
        if (! pending[i].load())
            continue;

        // The flag stays set, so the value is taken by a later call once the hold is over. The
        // unsigned difference stays right when the millisecond counter wraps.
        if (now - lastEditorWriteMs[i] < editorWriteHoldMs)
            continue;

        // Cleared before the value is read. run() stores the value first and the flag second, so a
        // value arriving in between sets the flag again and is picked up by the next call.
        pending[i] = false;
        setParameter (i, latestValue[i].load());
    }

    followFactoryPreset();
}

void Instance::applyHostValue (size_t index, float plainValue)
{
    if (index >= numParameters || ! std::isfinite (plainValue))
        return;

    // The value is dropped here, not kept for later as a pending port value is.
    if (juce::Time::getMillisecondCounter() - lastEditorWriteMs[index] < editorWriteHoldMs)
        return;

    setParameter (index, plainValue);
}

LV2_State_Status Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    juce::MemoryBlock block;

    callOnMessageThread ([this, &block]
                         {
                             // Brings in what run() has recorded so far, except for parameters
                             // still within the editor's hold.
                             syncParametersFromPorts();
                             processor->getStateInformation (block); });

    return store (handle, stateKey, block.getData(), block.getSize(), chunkType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// lastPortValue is left as it was, so a port that still holds its old value does not count as
// moved and cannot overwrite what was restored.
LV2_State_Status Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;

    if (type != chunkType)
        return LV2_STATE_ERR_BAD_TYPE;

    // restoreState() is given the size as an int, so a larger one is refused before the cast.
    if (size > (size_t) std::numeric_limits<int>::max())
        return LV2_STATE_ERR_UNKNOWN;

    // The processor refuses a block it cannot read, leaving its settings; tell the host as well.
    auto restored = false;
    // The locals can be captured by reference because the call returns after the function has run.
    callOnMessageThread ([this, data, size, &restored]
                         { restored = processor->restoreState (data, (int) size); });

    if (! restored)
        return LV2_STATE_ERR_UNKNOWN;

    // The restored values stand until a port changes; ports a host restores
    // alongside the state carry the same values.
    for (size_t i = 0; i < numParameters; ++i)
        latestValue[i] = rawValues[i]->load();

    return LV2_STATE_SUCCESS;
}

uint32_t Instance::portOf (size_t parameterIndex) const
{
    return lv2ports::parameterPort ((uint32_t) parameterIndex, (uint32_t) numChannels);
}

std::optional<size_t> Instance::parameterAt (uint32_t port) const
{
    if (const auto index = lv2ports::parameterAt (port, (uint32_t) numChannels))
        return *index;

    return std::nullopt;
}

int Instance::parameterIndexOf (const juce::AudioProcessorParameter* parameter) const
{
    for (size_t i = 0; i < numParameters; ++i)
        if (parameters[i] == parameter)
            return (int) i;

    return -1;
}

namespace
{
    uint32_t bitsOf (const float& value) noexcept
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (float));
        return bits;
    }

    // Written out for each port, so the pass has no loop either.
    template <size_t... i>
    uint32_t differingBits (const std::array<const float*, numParameters>& ports, const std::array<float, numParameters>& last, std::index_sequence<i...>) noexcept
    {
        // XOR leaves zero for equal bits, and OR gathers the differences of all ports without
        // stopping early. For 0.5 against 1.0, 0x3F000000 ^ 0x3F800000 gives 0x00800000, so the
        // result is not zero.
        return ((bitsOf (*ports[i]) ^ bitsOf (last[i])) | ...);
    }
} // namespace

bool Instance::controlPortsMoved() const noexcept
{
    return differingBits (parameterPorts, lastPortValue, std::make_index_sequence<numParameters>()) != 0;
}

void Instance::readControlPorts() noexcept
{
    auto trackedChanged = false;

    for (size_t i = 0; i < numParameters; ++i)
    {
        // Read once, so the value checked is the value stored. A non-finite value leaves
        // lastPortValue unchanged, so the port is looked at again in the next run.
        const auto value = *parameterPorts[i];

        // Bit-wise compare, so the NaN that marks "never read" always differs.
        if (std::memcmp (&value, &lastPortValue[i], sizeof (float)) == 0 || ! std::isfinite (value))
            continue;

        // Keeps the port's own value, not the snapped one: a port resting between two steps would
        // otherwise differ in every run.
        lastPortValue[i] = value;

        // Snapped and clamped exactly as the parameter object stores a value.
        const auto plain = parameters[i]->convertFrom0to1 (parameters[i]->convertTo0to1 (value));
        // Has to come before the store below, which overwrites the value compared with.
        trackedChanged = trackedChanged || (tracked[i] && rawValues[i]->load() != plain);
        rawValues[i]->store (plain);
        latestValue[i] = plain;
        pending[i] = true;
    }

    processor->noteLiveValuesWritten();

    // Matched once after the whole pass, so a host preset that moves several ports is compared as
    // a complete set.
    if (trackedChanged)
        matchFactoryPreset();
}

bool Instance::setParameter (size_t index, float plainValue)
{
    auto* parameter = parameters[index];
    const auto normalised = parameter->convertTo0to1 (plainValue);

    // Both sides are normalised, and an unchanged parameter sends no notification to the host.
    if (parameter->getValue() == normalised)
        return false;

    // Set back to its earlier value on return, after the listeners have been notified.
    const juce::ScopedValueSetter<bool> applying (applyingHostValues, true);
    parameter->setValueNotifyingHost (normalised);

    // run() already put the value in the raw atomic, so the tree did not see a
    // change; write it there so a saved state carries it.
    plugin::state::keepValueForSave (processor->apvts, parameter->paramID, parameter->convertFrom0to1 (normalised));

    return true;
}

void Instance::followFactoryPreset()
{
    // A count is compared, not the preset's index, so matching the same preset a second time still
    // selects it again.
    const auto found = presetMatches.load();

    if (found == appliedPresetMatches)
        return;

    appliedPresetMatches = found;
    processor->bank.setCurrent (matchedPreset.load());
}

void Instance::matchFactoryPreset() noexcept
{
    // Reads the raw atomics because the parameter objects may not have followed the ports yet.
    const auto preset = processor->bank.presetMatching ([this] (const juce::RangedAudioParameter& parameter)
                                                        { return rawValues[(size_t) parameterIndexOf (&parameter)]->load(); });

    // With no match, the bank's current selection stands.
    if (preset >= 0)
    {
        // Stored before the count moves, so a reader that sees the new count finds this preset or
        // a later one.
        matchedPreset = preset;
        ++presetMatches;
    }
}
} // namespace lv2wrapper
