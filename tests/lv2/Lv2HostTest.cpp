// Loads the built LV2 bundle through lilv, as a host does, over a private LV2
// path holding only our bundle and the installed LV2 vocabulary bundles, and
// checks it against VarlinProcessor run directly.

#include "LockCounter.h"
#include "formats/lv2/Lv2Ports.h"
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateXml.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numBlocks = 40;

using Channels = std::vector<std::vector<float>>;

// The LV2 path: our bundle and every bundle under the system LV2 folder that
// holds no binary (the LV2 vocabularies), so no installed plug-in can interfere.
std::string privateLv2Path()
{
    // One per process: CTest may run the cases side by side.
    const fs::path root = fs::path (PLOVERN_TEST_OUTPUT_DIR) / ("lv2-path-" + std::to_string (::getpid()));
    fs::remove_all (root);
    fs::create_directories (root);
    fs::create_directory_symlink (PLOVERN_LV2_BUNDLE, root / "plovern.lv2");

    for (const auto& entry : fs::directory_iterator ("/usr/lib/lv2"))
    {
        std::ifstream manifest (entry.path() / "manifest.ttl");
        const std::string text ((std::istreambuf_iterator<char> (manifest)), {});

        if (! text.empty() && text.find ("lv2:binary") == std::string::npos)
            fs::create_directory_symlink (entry.path(), root / entry.path().filename());
    }

    return root.string() + "/";
}

// A loud, then quiet, stereo test signal: the compressor has work to do and to recover from.
Channels testSignal (int channels)
{
    Channels signal ((size_t) channels, std::vector<float> (blockSize * numBlocks));

    for (size_t c = 0; c < signal.size(); ++c)
        for (size_t i = 0; i < signal[c].size(); ++i)
        {
            const auto level = i < signal[c].size() / 2 ? 0.9f : 0.05f;
            signal[c][i] = level * std::sin (0.031f * (float) i * (float) (c + 1));
        }

    return signal;
}

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) -> LV2_URID
                           {
                               auto& known = static_cast<UridMap*> (h)->ids;
                               return known.emplace (uri, (LV2_URID) known.size() + 1).first->second;
                           } };

    LV2_URID operator() (const char* uri) { return feature.map (this, uri); }
};

// One running instance with every port connected to a buffer of its own.
class Running
{
public:
    Running (LilvWorld* worldIn, const LilvPlugin* pluginIn, UridMap& mapIn, int channelsIn, int32_t maxBlockIn = blockSize, double rate = sampleRate)
        : world (worldIn)
        , plugin (pluginIn)
        , map (mapIn)
        , channels (channelsIn)
        , maxBlock (maxBlockIn)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock };
        mapFeature.data = &map.feature;
        instance = lilv_plugin_instantiate (plugin, rate, features);

        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        control.assign (numPorts, 0.0f);
        std::vector<float> defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            if (p >= lv2ports::firstAudio && p < lv2ports::firstTrailingParameter ((uint32_t) channels))
                continue;

            control[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (instance, p, &control[p]);
        }

        connectAudio (blockSize);
        lilv_instance_activate (instance);
    }

    ~Running()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    float& port (const char* symbol)
    {
        auto* node = lilv_new_string (world, symbol);
        const auto* found = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);
        EXPECT_NE (found, nullptr) << symbol;
        return control[lilv_port_get_index (plugin, found)];
    }

    // The input in run() calls of runLength samples; input's length is a multiple of it.
    Channels process (const Channels& input, size_t runLength = blockSize)
    {
        Channels output ((size_t) channels);

        if (audio.empty() || audio[0].size() != runLength)
            connectAudio (runLength);

        for (size_t start = 0; start < input[0].size(); start += runLength)
        {
            for (size_t c = 0; c < (size_t) channels; ++c)
                std::copy_n (input[c].begin() + (long) start, runLength, audio[c].begin());

            lilv_instance_run (instance, (uint32_t) runLength);

            for (size_t c = 0; c < (size_t) channels; ++c)
                output[c].insert (output[c].end(), audio[c + (size_t) channels].begin(), audio[c + (size_t) channels].end());
        }

        return output;
    }

    void connectAudio (size_t length)
    {
        audio.assign ((size_t) channels * 2, std::vector<float> (length, 0.0f));

        for (uint32_t c = 0; c < (uint32_t) channels; ++c)
        {
            lilv_instance_connect_port (instance, lv2ports::audioIn (c), audio[c].data());
            lilv_instance_connect_port (instance, lv2ports::audioOut (c, (uint32_t) channels), audio[c + (size_t) channels].data());
        }
    }

    // The host's side of a state save or restore: port values by symbol.
    static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* running = static_cast<Running*> (self);
        *size = sizeof (float);
        *type = running->map (LV2_ATOM__Float);
        return &running->port (symbol);
    }

    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* running = static_cast<Running*> (self);

        if (size == sizeof (float) && type == running->map (LV2_ATOM__Float))
            std::memcpy (&running->port (symbol), value, sizeof (float));
    }

    LilvState* saveState()
    {
        return lilv_state_new_from_instance (plugin, instance, &map.feature, nullptr, nullptr, nullptr, nullptr, getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    }

    void restoreState (const LilvState* state) { lilv_state_restore (state, instance, setPortValue, this, 0, features); }

    // Hands the plug-in a state block of any content, as a host's stored session would.
    LV2_State_Status restoreBlock (const juce::MemoryBlock& block)
    {
        struct Retrieve
        {
            const juce::MemoryBlock* block;
            uint32_t type;
        } retrieve { &block, map (LV2_ATOM__Chunk) };

        auto* descriptor = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        return descriptor->restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto* r = static_cast<Retrieve*> (h);
                *size = r->block->getSize();
                *type = r->type;
                *flags = LV2_STATE_IS_POD;
                return r->block->getData();
            },
            &retrieve,
            0,
            features);
    }

    // The processor's state block as the plug-in saves it.
    juce::MemoryBlock stateBlock()
    {
        auto* state = saveState();
        auto* descriptor = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        juce::MemoryBlock block;
        lilv_state_free (state);

        descriptor->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
            {
                static_cast<juce::MemoryBlock*> (h)->replaceAll (value, size);
                return LV2_STATE_SUCCESS;
            },
            &block,
            0,
            features);
        return block;
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    UridMap& map;
    int channels;
    int32_t maxBlock;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, nullptr };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature* features[3] { &mapFeature, &optionsFeature, nullptr };
    LilvInstance* instance = nullptr;
    std::vector<float> control;
    Channels audio;
};

// The processor run directly, as the plug-in is meant to run it.
class Reference
{
public:
    explicit Reference (int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout ({ { set }, { set } });
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void set (const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Starts again at the values set so far, as a host that activates the processor with them.
    void prepareAgain() { processor.prepareToPlay (sampleRate, blockSize); }

    Channels process (const Channels& input)
    {
        Channels output = input;
        juce::MidiBuffer midi;

        for (size_t start = 0; start < input[0].size(); start += blockSize)
        {
            std::vector<float*> channels;

            for (auto& channel : output)
                channels.push_back (channel.data() + start);

            juce::AudioBuffer<float> buffer (channels.data(), (int) channels.size(), blockSize);
            processor.processBlock (buffer, midi);
        }

        return output;
    }

    VarlinProcessor processor;
};

// A state block as its XML text, so a difference reads in a failure message.
std::string stateText (const juce::MemoryBlock& block)
{
    const auto xml = plugin::readStateXml (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString().toStdString() : "(unreadable block)";
}

float maxDifference (const Channels& a, const Channels& b)
{
    auto worst = 0.0f;

    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i] - b[c][i]));

    return worst;
}

struct Node
{
    explicit Node (LilvNode* n)
        : node (n) {}
    ~Node() { lilv_node_free (node); }
    operator const LilvNode*() const { return node; }
    LilvNode* node;
};

class Lv2Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        lv2Path = privateLv2Path();
        world = newWorld();
    }

    // A world that has read every bundle's manifest, as a host has at discovery, and nothing more.
    static LilvWorld* newWorld()
    {
        auto* created = lilv_world_new();
        auto* path = lilv_new_string (created, lv2Path.c_str());
        lilv_world_set_option (created, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (created);
        return created;
    }

    static void TearDownTestSuite()
    {
        lilv_world_free (world);
        world = nullptr;
        fs::remove_all (fs::path (PLOVERN_TEST_OUTPUT_DIR) / ("lv2-path-" + std::to_string (::getpid())));
    }

    const LilvPlugin* plugin (const char* uri)
    {
        auto* node = lilv_new_uri (world, uri);
        const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return found;
    }

    std::unique_ptr<Running> start (const char* uri, int channels, int32_t maxBlock = blockSize, double rate = sampleRate)
    {
        const auto* found = plugin (uri);
        EXPECT_NE (found, nullptr) << uri;

        if (found == nullptr)
            return nullptr;

        auto running = std::make_unique<Running> (world, found, map, channels, maxBlock, rate);
        EXPECT_NE (running->instance, nullptr);
        return running->instance != nullptr ? std::move (running) : nullptr;
    }

    // Applies factory preset `index` as a host does: its port values, through lilv.
    void loadPreset (Running& running, int index, const presets::Preset& preset)
    {
        const auto label = (preset.category + ": " + preset.name).toStdString();
        Node presetClass (lilv_new_uri (world, LV2_PRESETS__Preset));
        Node labelPredicate (lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label"));
        auto* related = lilv_plugin_get_related (running.plugin, presetClass);
        auto found = false;

        LILV_FOREACH (nodes, i, related)
        {
            const auto* node = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, node);
            auto* labels = lilv_world_find_nodes (world, node, labelPredicate, nullptr);

            if (lilv_nodes_size (labels) == 1 && label == lilv_node_as_string (lilv_nodes_get_first (labels)))
            {
                auto* state = lilv_state_new_from_world (world, &map.feature, node);
                EXPECT_NE (state, nullptr);
                running.restoreState (state);
                lilv_state_free (state);
                found = true;
            }

            lilv_nodes_free (labels);
        }

        lilv_nodes_free (related);
        EXPECT_TRUE (found) << "no preset labelled " << label << " (index " << index << ")";
    }

    static LilvWorld* world;
    static std::string lv2Path;
    UridMap map;
};

LilvWorld* Lv2Host::world = nullptr;
std::string Lv2Host::lv2Path;

TEST_F (Lv2Host, OnlyOurPluginsAreOnThePrivatePath)
{
    const auto* all = lilv_world_get_all_plugins (world);
    EXPECT_EQ (lilv_plugins_size (all), 2u);
    ASSERT_NE (plugin (lv2ports::stereoUri), nullptr);
    ASSERT_NE (plugin (lv2ports::monoUri), nullptr);

    for (const auto* uri : { lv2ports::stereoUri, lv2ports::monoUri })
    {
        const auto* found = plugin (uri);
        Node compressor (lilv_new_uri (world, LV2_CORE__CompressorPlugin));
        EXPECT_TRUE (lilv_node_equals (lilv_plugin_class_get_uri (lilv_plugin_get_class (found)), compressor));

        auto* email = lilv_plugin_get_author_email (found);
        ASSERT_NE (email, nullptr);
        EXPECT_STREQ (lilv_node_as_uri (email), "mailto:support@moxen.audio");
        lilv_node_free (email);
    }
}

TEST_F (Lv2Host, VersionIsTheProjects)
{
    Node minorVersion (lilv_new_uri (world, LV2_CORE__minorVersion));
    Node microVersion (lilv_new_uri (world, LV2_CORE__microVersion));

    for (const auto* uri : { lv2ports::stereoUri, lv2ports::monoUri })
    {
        SCOPED_TRACE (uri);
        const auto* found = plugin (uri);
        ASSERT_NE (found, nullptr);
        auto* minor = lilv_plugin_get_value (found, minorVersion);
        auto* micro = lilv_plugin_get_value (found, microVersion);
        ASSERT_EQ (lilv_nodes_size (minor), 1u);
        ASSERT_EQ (lilv_nodes_size (micro), 1u);
        EXPECT_EQ (lilv_node_as_int (lilv_nodes_get_first (minor)), PLOVERN_VERSION_MINOR);
        EXPECT_EQ (lilv_node_as_int (lilv_nodes_get_first (micro)), PLOVERN_VERSION_PATCH);
        lilv_nodes_free (minor);
        lilv_nodes_free (micro);
    }
}

// Hosts that turn every audio port outside a group into a pad or bus of its own
// (GStreamer's, which then skips a plug-in with two) must find one group each
// way, main input and output of the plug-in, each port with its channel's role.
TEST_F (Lv2Host, AudioPortsAreOneGroupEachWayWithEachChannelsRole)
{
    struct Layout
    {
        const char* uri;
        const char* groupClass;
        std::vector<const char*> roles;
    };

    const Layout layouts[] {
        { lv2ports::stereoUri, LV2_PORT_GROUPS__StereoGroup, { LV2_PORT_GROUPS__left, LV2_PORT_GROUPS__right } },
        { lv2ports::monoUri, LV2_PORT_GROUPS__MonoGroup, { LV2_PORT_GROUPS__center } },
    };

    Node audio (lilv_new_uri (world, LV2_CORE__AudioPort));
    Node input (lilv_new_uri (world, LV2_CORE__InputPort));
    Node output (lilv_new_uri (world, LV2_CORE__OutputPort));
    Node groupPredicate (lilv_new_uri (world, LV2_PORT_GROUPS__group));
    Node designation (lilv_new_uri (world, LV2_CORE__designation));
    Node type (lilv_new_uri (world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    Node symbol (lilv_new_uri (world, LV2_CORE__symbol));
    std::vector<std::string> groupsSeen;

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.uri);
        const auto* found = plugin (layout.uri);
        ASSERT_NE (found, nullptr);
        const auto channels = (uint32_t) layout.roles.size();
        Node groupClass (lilv_new_uri (world, layout.groupClass));

        for (const auto isInput : { true, false })
        {
            SCOPED_TRACE (isInput ? "input" : "output");
            Node mainPredicate (lilv_new_uri (world, isInput ? LV2_PORT_GROUPS__mainInput : LV2_PORT_GROUPS__mainOutput));
            auto* mains = lilv_plugin_get_value (found, mainPredicate);
            ASSERT_EQ (lilv_nodes_size (mains), 1u);
            const auto* group = lilv_nodes_get_first (mains);
            EXPECT_TRUE (lilv_world_ask (world, group, type, groupClass));
            EXPECT_TRUE (lilv_world_ask (world, group, symbol, nullptr)) << "a group needs a symbol";
            groupsSeen.push_back (lilv_node_as_uri (group));

            for (uint32_t c = 0; c < channels; ++c)
            {
                const auto* port = lilv_plugin_get_port_by_index (found, isInput ? lv2ports::audioIn (c) : lv2ports::audioOut (c, channels));
                ASSERT_NE (port, nullptr);
                EXPECT_TRUE (lilv_port_is_a (found, port, audio));
                EXPECT_TRUE (lilv_port_is_a (found, port, isInput ? input : output));

                auto* portGroups = lilv_port_get_value (found, port, groupPredicate);
                auto* roles = lilv_port_get_value (found, port, designation);
                ASSERT_EQ (lilv_nodes_size (portGroups), 1u);
                ASSERT_EQ (lilv_nodes_size (roles), 1u);
                EXPECT_TRUE (lilv_node_equals (lilv_nodes_get_first (portGroups), group));
                EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (roles)), layout.roles[c]);
                lilv_nodes_free (portGroups);
                lilv_nodes_free (roles);
            }

            lilv_nodes_free (mains);
        }
    }

    // Four groups: a plug-in's input and output, and the two plug-ins', are apart.
    std::sort (groupsSeen.begin(), groupsSeen.end());
    EXPECT_EQ (std::unique (groupsSeen.begin(), groupsSeen.end()), groupsSeen.end());
}

// Hosts keep ports by index in their sessions and automation, so a published
// index never moves. A parameter added after the first release takes a port
// after the audio ports, which is another index in each plug-in. The numbers
// are written out here, not taken from the layout, so a renumbering fails.
TEST_F (Lv2Host, PublishedPortIndicesNeverMove)
{
    constexpr auto absent = std::numeric_limits<uint32_t>::max();

    struct Port
    {
        const char* symbol;
        uint32_t stereo, mono;
    };

    const Port ports[] {
        { "fet_on", 0, 0 },
        { "fet_input", 1, 1 },
        { "fet_output", 2, 2 },
        { "fet_attack", 3, 3 },
        { "fet_release", 4, 4 },
        { "fet_ratio", 5, 5 },
        { "opto_on", 6, 6 },
        { "opto_peak", 7, 7 },
        { "opto_gain", 8, 8 },
        { "opto_mode", 9, 9 },
        { "routing", 10, 10 },
        { "balance", 11, 11 },
        { "mix", 12, 12 },
        { "output", 13, 13 },
        { "sc_hpf", 14, 14 },
        { "gain_match", 15, 15 },
        { "compare", 16, 16 },
        { "enabled", 17, 17 },
        { "free_wheeling", 18, 18 },
        { "latency", 19, 19 },
        { "fet_gain_reduction", 20, 20 },
        { "opto_gain_reduction", 21, 21 },
        { "input_peak", 22, 22 },
        { "output_peak", 23, 23 },
        { "match_gain", 24, 24 },
        { "in_left", 25, absent },
        { "in_right", 26, absent },
        { "out_left", 27, absent },
        { "out_right", 28, absent },
        { "in", absent, 25 },
        { "out", absent, 26 },
        { "quality", 29, 27 },
    };

    for (const auto isStereo : { true, false })
    {
        const auto* uri = isStereo ? lv2ports::stereoUri : lv2ports::monoUri;
        SCOPED_TRACE (uri);
        const auto* found = plugin (uri);
        ASSERT_NE (found, nullptr);

        for (const auto& expected : ports)
        {
            SCOPED_TRACE (expected.symbol);
            const auto index = isStereo ? expected.stereo : expected.mono;
            Node symbol (lilv_new_string (world, expected.symbol));
            const auto* port = lilv_plugin_get_port_by_symbol (found, symbol);

            if (index == absent)
            {
                EXPECT_EQ (port, nullptr);
                continue;
            }

            ASSERT_NE (port, nullptr);
            EXPECT_EQ (lilv_port_get_index (found, port), index);
        }
    }
}

// Every parameter is a control input port named by its ID, at the port the
// layout gives it, with the parameter's plain range, default, switch or choice
// properties and labels.
TEST_F (Lv2Host, EveryParameterIsAControlPortDescribedByTheParameter)
{
    Reference reference (2);

    for (const auto& [uri, channels] : { std::pair { lv2ports::stereoUri, 2u }, std::pair { lv2ports::monoUri, 1u } })
    {
        SCOPED_TRACE (uri);
        const auto* found = plugin (uri);
        ASSERT_NE (found, nullptr);
        Node input (lilv_new_uri (world, LV2_CORE__InputPort));
        Node controlClass (lilv_new_uri (world, LV2_CORE__ControlPort));
        Node toggled (lilv_new_uri (world, LV2_CORE__toggled));
        Node integer (lilv_new_uri (world, LV2_CORE__integer));
        Node enumeration (lilv_new_uri (world, LV2_CORE__enumeration));
        Node logarithmic (lilv_new_uri (world, LV2_PORT_PROPS__logarithmic));

        for (uint32_t index = 0; index < lv2ports::numParameters; ++index)
        {
            const auto* id = params::allIds[index];
            SCOPED_TRACE (id);
            const auto* port = lilv_plugin_get_port_by_index (found, lv2ports::parameterPort (index, channels));
            ASSERT_NE (port, nullptr);
            EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (found, port)), id);
            EXPECT_TRUE (lilv_port_is_a (found, port, input));
            EXPECT_TRUE (lilv_port_is_a (found, port, controlClass));

            auto* parameter = reference.processor.apvts.getParameter (id);
            const auto& range = parameter->getNormalisableRange();
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (found, port, &def, &min, &max);
            ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
            EXPECT_FLOAT_EQ (lilv_node_as_float (min), range.start);
            EXPECT_FLOAT_EQ (lilv_node_as_float (max), range.end);
            EXPECT_FLOAT_EQ (lilv_node_as_float (def), parameter->convertFrom0to1 (parameter->getDefaultValue()));
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);

            const auto isBool = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            EXPECT_EQ (lilv_port_has_property (found, port, toggled), isBool);
            EXPECT_EQ (lilv_port_has_property (found, port, integer), choice != nullptr);
            EXPECT_EQ (lilv_port_has_property (found, port, enumeration), choice != nullptr);
            // The skewed ranges (the FET's attack and release) slide as a host's knob turns them.
            EXPECT_EQ (lilv_port_has_property (found, port, logarithmic), range.skew != 1.0f);
            EXPECT_EQ (range.skew != 1.0f, juce::String (id) == params::id::fetAttack || juce::String (id) == params::id::fetRelease);

            auto* points = lilv_port_get_scale_points (found, port);

            if (choice == nullptr)
            {
                EXPECT_EQ (points, nullptr);
                lilv_scale_points_free (points);
                continue;
            }

            // Scale points carry the plain choice index and the parameter's own text.
            ASSERT_NE (points, nullptr);
            std::map<float, std::string> labels;

            LILV_FOREACH (scale_points, i, points)
            {
                const auto* point = lilv_scale_points_get (points, i);
                labels[lilv_node_as_float (lilv_scale_point_get_value (point))] = lilv_node_as_string (lilv_scale_point_get_label (point));
            }

            lilv_scale_points_free (points);
            ASSERT_EQ ((int) labels.size(), choice->choices.size());

            for (int c = 0; c < choice->choices.size(); ++c)
                EXPECT_EQ (labels[(float) c], choice->choices[c].toStdString());
        }
    }
}

float scalePointValue (const LilvPlugin* plugin, LilvWorld* world, const char* symbol, const char* label)
{
    Node node (lilv_new_string (world, symbol));
    auto* points = lilv_port_get_scale_points (plugin, lilv_plugin_get_port_by_symbol (plugin, node));
    auto value = std::numeric_limits<float>::quiet_NaN();

    LILV_FOREACH (scale_points, i, points)
    {
        const auto* point = lilv_scale_points_get (points, i);

        if (std::strcmp (lilv_node_as_string (lilv_scale_point_get_label (point)), label) == 0)
            value = lilv_node_as_float (lilv_scale_point_get_value (point));
    }

    lilv_scale_points_free (points);
    return value;
}

// A host building its drop-downs from the scale points sends these values; the
// processor must hear "ALL" and "PARALLEL", not whatever those numbers would be normalised.
TEST_F (Lv2Host, ChoicesChosenByLabelGiveTheProcessorsOutputForThoseChoices)
{
    struct Case
    {
        const char* uri;
        int channels;
    };

    for (const auto& test : { Case { lv2ports::stereoUri, 2 }, Case { lv2ports::monoUri, 1 } })
    {
        SCOPED_TRACE (test.uri);
        auto running = start (test.uri, test.channels);
        ASSERT_NE (running, nullptr);

        const auto all = scalePointValue (running->plugin, world, params::id::fetRatio, "ALL");
        const auto parallel = scalePointValue (running->plugin, world, params::id::routing, "PARALLEL");
        ASSERT_FALSE (std::isnan (all) || std::isnan (parallel));
        running->port (params::id::fetRatio) = all;
        running->port (params::id::routing) = parallel;
        running->port (params::id::fetInput) = 24.0f;
        running->port (params::id::mix) = 80.0f;

        Reference reference (test.channels);
        reference.set (params::id::fetRatio, (float) params::FetRatio::all);
        reference.set (params::id::routing, (float) params::Routing::parallel);
        reference.set (params::id::fetInput, 24.0f);
        reference.set (params::id::mix, 80.0f);
        // The plug-in starts at the values its ports hold at its first run: the
        // processor prepared with these settings, not gliding to them.
        reference.prepareAgain();

        const auto input = testSignal (test.channels);
        const auto expected = reference.process (input);
        const auto actual = running->process (input);
        EXPECT_LT (maxDifference (actual, expected), 1.0e-6f);

        // The same settings with another ratio sound different, so the check above has teeth.
        Reference ratio4 (test.channels);
        ratio4.set (params::id::routing, (float) params::Routing::parallel);
        ratio4.set (params::id::fetInput, 24.0f);
        ratio4.set (params::id::mix, 80.0f);
        ratio4.prepareAgain();
        EXPECT_GT (maxDifference (ratio4.process (input), expected), 1.0e-3f);
    }
}

// A port moved between two runs is heard from the run it arrives in, as a
// parameter the processor's host moves between two blocks; the plug-in keeps
// its settings between runs only while no port moves.
TEST_F (Lv2Host, ControlChangesAreHeardFromTheRunTheyArriveIn)
{
    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    Reference reference (2);
    Reference unchanged (2);

    const auto input = testSignal (2);
    const auto half = input[0].size() / 2;
    const Channels first { { input[0].begin(), input[0].begin() + (long) half }, { input[1].begin(), input[1].begin() + (long) half } };
    const Channels second { { input[0].begin() + (long) half, input[0].end() }, { input[1].begin() + (long) half, input[1].end() } };

    EXPECT_LT (maxDifference (running->process (first), reference.process (first)), 1.0e-6f);
    unchanged.process (first);

    const std::pair<const char*, float> changes[] = { { params::id::fetInput, 24.0f }, { params::id::optoGain, 6.0f }, { params::id::output, -6.0f } };

    for (const auto& [id, value] : changes)
    {
        running->port (id) = value;
        reference.set (id, value);
    }

    const auto expected = reference.process (second);
    EXPECT_LT (maxDifference (running->process (second), expected), 1.0e-6f);
    EXPECT_GT (maxDifference (unchanged.process (second), expected), 1.0e-3f);
}

// A host may apply a preset by its URI before it has listed or loaded any
// (jalv's `preset` command does), so what a host reads at discovery, the
// manifests, already holds every value of every preset.
TEST_F (Lv2Host, EveryPresetsValuesAreKnownFromTheManifestAlone)
{
    // Freed last, after the nodes that belong to it.
    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> freshWorld (newWorld(), &lilv_world_free);
    auto* fresh = freshWorld.get();
    Node presetClass (lilv_new_uri (fresh, LV2_PRESETS__Preset));
    Node type (lilv_new_uri (fresh, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    auto* presets = lilv_world_find_nodes (fresh, nullptr, type, presetClass);
    const auto table = presets::factoryPresets();
    EXPECT_EQ (lilv_nodes_size (presets), table.size());

    Reference reference (2);
    const auto numSet = std::count_if (params::allIds.begin(), params::allIds.end(), [&] (auto* id)
                                       { return ! reference.processor.bank.isExcluded (id); });

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        SCOPED_TRACE (lilv_node_as_uri (preset));
        auto* state = lilv_state_new_from_world (fresh, &map.feature, preset);
        ASSERT_NE (state, nullptr);

        std::map<std::string, float> values;
        lilv_state_emit_port_values (
            state, [] (const char* symbol, void* data, const void* value, uint32_t, uint32_t)
            { (*static_cast<std::map<std::string, float>*> (data))[symbol] = *static_cast<const float*> (value); },
            &values);
        EXPECT_EQ ((long) values.size(), (long) numSet);
        lilv_state_free (state);
    }

    lilv_nodes_free (presets);
}

TEST_F (Lv2Host, FactoryPresetsLoadThroughLilvAsTheirValues)
{
    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    Reference reference (2);
    const auto table = presets::factoryPresets();

    Node presetClass (lilv_new_uri (world, LV2_PRESETS__Preset));
    Node label (lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label"));
    auto* presets = lilv_plugin_get_related (running->plugin, presetClass);
    ASSERT_EQ (lilv_nodes_size (presets), table.size());

    std::map<std::string, const LilvNode*> byLabel;

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (world, preset);
        auto* labels = lilv_world_find_nodes (world, preset, label, nullptr);
        ASSERT_EQ (lilv_nodes_size (labels), 1u);
        byLabel[lilv_node_as_string (lilv_nodes_get_first (labels))] = preset;
        lilv_nodes_free (labels);
    }

    // A preset leaves Quality alone, as the editor's preset bar does.
    running->port (params::id::quality) = (float) params::Quality::high;
    reference.set (params::id::quality, (float) params::Quality::high);

    // The first preset after the last one, so every value it sets or resets moves.
    const auto last = (int) table.size() - 1;
    for (const auto index : { last, 0 })
    {
        const auto& entry = table[(size_t) index];
        const auto name = (entry.category + ": " + entry.name).toStdString();
        SCOPED_TRACE (name);
        ASSERT_EQ (byLabel.count (name), 1u);

        auto* state = lilv_state_new_from_world (world, &map.feature, byLabel[name]);
        ASSERT_NE (state, nullptr);
        running->restoreState (state);
        lilv_state_free (state);

        reference.processor.setCurrentProgram (index);

        for (const auto* id : params::allIds)
            EXPECT_FLOAT_EQ (running->port (id), reference.processor.apvts.getRawParameterValue (id)->load()) << id;

        // The plug-in takes the ports as that preset: its saved state names it.
        running->process (testSignal (2));
        const auto block = running->stateBlock();
        const auto xml = plugin::readStateXml (block.getData(), (int) block.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute (presets::Bank::presetProperty, -1), index);
    }

    lilv_nodes_free (presets);
}

// A session reopens exactly: the values and the preset the bar showed, which no
// port carries. The last preset, then an edit, so the preset is not found again
// from the port values.
TEST_F (Lv2Host, StateRestoredIntoANewInstanceSoundsTheSame)
{
    auto first = start (lv2ports::stereoUri, 2);
    ASSERT_NE (first, nullptr);
    Reference reference (2);
    const auto last = reference.processor.bank.size() - 1;
    loadPreset (*first, last, *reference.processor.bank.presetAt (last));
    first->process (testSignal (2));
    first->port (params::id::fetInput) = 30.0f;
    first->port (params::id::output) = -3.5f;
    first->port (params::id::quality) = (float) params::Quality::high;
    first->process (testSignal (2));

    // The saved block is the processor's own state block, as the VST3 saves it.
    reference.processor.setCurrentProgram (last);
    reference.set (params::id::fetInput, 30.0f);
    reference.set (params::id::output, -3.5f);
    reference.set (params::id::quality, (float) params::Quality::high);
    juce::MemoryBlock expectedBlock;
    reference.processor.getStateInformation (expectedBlock);
    EXPECT_EQ (stateText (first->stateBlock()), stateText (expectedBlock));
    EXPECT_EQ (first->stateBlock(), expectedBlock);

    auto* state = first->saveState();
    ASSERT_NE (state, nullptr);

    auto second = start (lv2ports::stereoUri, 2);
    ASSERT_NE (second, nullptr);
    second->restoreState (state);
    lilv_state_free (state);

    auto fresh = start (lv2ports::stereoUri, 2);
    std::copy (first->control.begin(), first->control.end(), fresh->control.begin());
    const auto input = testSignal (2);
    const auto restored = second->process (input);
    EXPECT_EQ (maxDifference (restored, fresh->process (input)), 0.0f);
    EXPECT_EQ (second->port ("latency"), 19.0f) << "Quality did not come back as High";
    EXPECT_EQ (stateText (second->stateBlock()), stateText (expectedBlock));
}

TEST_F (Lv2Host, DamagedStateIsRefusedAndChangesNothing)
{
    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    running->port (params::id::fetInput) = 20.0f;
    running->process (testSignal (2));
    const auto before = running->stateBlock();

    juce::MemoryBlock damaged (before);
    static_cast<char*> (damaged.getData())[damaged.getSize() / 2] = '<';
    damaged.setSize (damaged.getSize() - 7);

    EXPECT_NE (running->restoreBlock (damaged), LV2_STATE_SUCCESS);
    EXPECT_EQ (running->stateBlock(), before);
}

// A state block as the processor writes it, with some values replaced by raw text.
juce::MemoryBlock withValues (const juce::MemoryBlock& block, const std::map<std::string, std::string>& values)
{
    auto xml = plugin::readStateXml (block.getData(), (int) block.getSize());

    for (const auto& [id, text] : values)
        xml->getChildByAttribute ("id", id)->setAttribute ("value", text);

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

// A session saves what is in force, whatever the block it restored held: values
// beyond the range clamped, a choice snapped, a value that is no number as the
// parameter's default, and the same when the block is restored a second time
// (the parameters no longer move then, so nothing corrects the stored text).
// The LV2 save and the processor's own state calls, which the VST3 makes, share
// the restore, and both are checked.
TEST_F (Lv2Host, SavedStateHoldsTheValuesInForceAfterAnOddBlockIsRestored)
{
    struct Value
    {
        const char* id;
        const char* text;
        float inForce;
    };

    const std::vector<Value> odd {
        { params::id::mix, "1e308", 100.0f },
        { params::id::fetInput, "-1e308", 0.0f },
        { params::id::fetOn, "4.5", 1.0f },
        { params::id::fetRatio, "2.6", 3.0f },
        { params::id::output, "abc", 0.0f },
        { params::id::balance, "nan", 50.0f },
    };

    Reference defaults (2);
    juce::MemoryBlock normal;
    defaults.set (params::id::fetInput, 20.0f);
    defaults.set (params::id::output, -3.0f);
    defaults.processor.getStateInformation (normal);

    std::map<std::string, std::string> texts;

    for (const auto& v : odd)
        texts[v.id] = v.text;

    const auto block = withValues (normal, texts);

    struct Host
    {
        const char* name;
        std::function<bool (const juce::MemoryBlock&)> restore;
        std::function<juce::MemoryBlock()> save;
    };

    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    running->process (testSignal (2));
    Reference direct (2);

    const std::vector<Host> hosts {
        { "LV2",
          [&] (const juce::MemoryBlock& b)
          { return running->restoreBlock (b) == LV2_STATE_SUCCESS; },
          [&]
          { return running->stateBlock(); } },
        { "processor",
          [&] (const juce::MemoryBlock& b)
          { return direct.processor.restoreState (b.getData(), (int) b.getSize()); },
          [&]
          {
              juce::MemoryBlock saved;
              direct.processor.getStateInformation (saved);
              return saved;
          } },
    };

    for (const auto& host : hosts)
    {
        SCOPED_TRACE (host.name);

        for (int pass = 1; pass <= 2; ++pass)
        {
            SCOPED_TRACE ("restored " + std::to_string (pass) + " times");
            ASSERT_TRUE (host.restore (block));
            const auto saved = host.save();
            const auto xml = plugin::readStateXml (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);

            for (const auto* id : params::allIds)
            {
                const auto* child = xml->getChildByAttribute ("id", id);
                ASSERT_NE (child, nullptr) << id;
                const auto text = child->getStringAttribute ("value");
                EXPECT_TRUE (plugin::parseDecimal (text).has_value()) << id << " saved as \"" << text << "\"";
            }

            for (const auto& v : odd)
                EXPECT_EQ ((float) xml->getChildByAttribute ("id", v.id)->getDoubleAttribute ("value", -999.0), v.inForce) << v.id;

            // Everything the block held as a normal value is saved exactly as it was.
            EXPECT_EQ (stateText (withValues (saved, texts)), stateText (block));
        }

        // A normal block restored twice saves byte for byte as it was written.
        for (int pass = 1; pass <= 2; ++pass)
            ASSERT_TRUE (host.restore (normal));

        EXPECT_EQ (host.save(), normal);
    }
}

TEST_F (Lv2Host, MetersFollowTheGainReduction)
{
    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    running->port (params::id::fetInput) = 30.0f;
    running->port (params::id::optoPeak) = 80.0f;

    Channels loud (2, std::vector<float> (blockSize * 8));
    for (auto& channel : loud)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = 0.9f * std::sin (0.05f * (float) i);

    running->process (loud);
    const auto loudFetDb = running->port ("fet_gain_reduction");
    const auto loudOptoDb = running->port ("opto_gain_reduction");
    EXPECT_GT (loudFetDb, 3.0f);
    EXPECT_GT (loudOptoDb, 3.0f);
    EXPECT_NEAR (running->port ("input_peak"), juce::Decibels::gainToDecibels (0.9f), 0.1f);
    EXPECT_GT (running->port ("output_peak"), -60.0f);
    EXPECT_EQ (running->port ("latency"), 0.0f);

    const Channels silence (2, std::vector<float> (blockSize * 200, 0.0f));
    running->process (silence);
    EXPECT_LT (running->port ("fet_gain_reduction"), 0.5f);
    EXPECT_LT (running->port ("opto_gain_reduction"), 0.5f * loudOptoDb); // the opto lets go slowly
    EXPECT_EQ (running->port ("input_peak"), -100.0f);

    // Bypassed, the plug-in passes its input through untouched.
    running->port ("enabled") = 0.0f;
    const auto passed = running->process (loud);
    EXPECT_EQ (maxDifference (passed, loud), 0.0f);
}

// The position of a channel's largest magnitude (the first, where two tie).
size_t peakPosition (const std::vector<float>& channel)
{
    return (size_t) std::distance (channel.begin(), std::max_element (channel.begin(), channel.end(), [] (float a, float b)
                                                                      { return std::abs (a) < std::abs (b); }));
}

// After each run the latency port holds the delay of the audio that run put
// out: none at Standard, the oversampling filters' at High, which depends on
// the rate. A quiet impulse, which the compressor barely touches, comes out
// exactly that late. High first, so the first run's start from the ports is
// seen too, then the changes either way in a running instance.
TEST_F (Lv2Host, LatencyPortHoldsTheDelayOfTheAudioAfterEachRun)
{
    struct Rate
    {
        double rate;
        float highLatency;
    };

    const Rate rates[] { { 44100.0, 33.0f }, { 48000.0, 19.0f }, { 96000.0, 5.0f }, { 192000.0, 0.0f } };
    constexpr size_t impulseAt = 1000;

    for (const auto& [uri, channels] : { std::pair { lv2ports::stereoUri, 2 }, std::pair { lv2ports::monoUri, 1 } })
    {
        for (const auto& rate : rates)
        {
            SCOPED_TRACE (std::string (uri) + " at " + std::to_string ((int) rate.rate) + " Hz");
            auto running = start (uri, channels, blockSize, rate.rate);
            ASSERT_NE (running, nullptr);
            const auto standard = scalePointValue (running->plugin, world, params::id::quality, "Standard");
            const auto high = scalePointValue (running->plugin, world, params::id::quality, "High");
            ASSERT_FALSE (std::isnan (standard) || std::isnan (high));

            Channels impulse ((size_t) channels, std::vector<float> (blockSize * 8, 0.0f));

            for (auto& channel : impulse)
                channel[impulseAt] = 0.01f;

            for (const auto& [quality, latency] : { std::pair { high, rate.highLatency }, std::pair { standard, 0.0f }, std::pair { high, rate.highLatency } })
            {
                SCOPED_TRACE (quality == high ? "High" : "Standard");
                running->port (params::id::quality) = quality;
                running->process (Channels ((size_t) channels, std::vector<float> (blockSize, 0.0f)));
                EXPECT_EQ (running->port ("latency"), latency) << "after the run that changed the quality";

                const auto output = running->process (impulse);
                EXPECT_EQ (running->port ("latency"), latency);

                for (const auto& channel : output)
                    EXPECT_EQ (peakPosition (channel), impulseAt + (size_t) latency);
            }
        }
    }
}
} // namespace

namespace
{
// The audio thread takes every control change without a lock or an allocation,
// and the change is heard at once.
TEST_F (Lv2Host, RunTakesControlChangesWithoutLockingOrAllocating)
{
    SKIP_UNLESS_ALLOCATIONS_ARE_COUNTED();
    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    const Channels block (2, std::vector<float> (blockSize, 0.5f));
    running->process (block);

    Reference reference (2);
    std::vector<std::pair<const char*, float>> changes;

    // Every parameter to the far end of its range from its default.
    for (uint32_t i = 0; i < lv2ports::numParameters; ++i)
    {
        const auto* parameter = reference.processor.apvts.getParameter (params::allIds[i]);
        const auto& range = parameter->getNormalisableRange();
        changes.emplace_back (params::allIds[i], parameter->getDefaultValue() < 0.5f ? range.end : range.start);
    }

    for (const auto& [id, value] : changes)
        running->port (id) = value;

    std::size_t allocations = 0, locks = 0;
    {
        const testing_support::ScopedAllocationCounter allocationCounter;
        const testing_support::ScopedLockCounter lockCounter;
        lilv_instance_run (running->instance, blockSize);
        allocations = allocationCounter.count();
        locks = lockCounter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);

    // The first run after activation starts the processor at the ports' values, also without.
    auto fresh = start (lv2ports::stereoUri, 2);
    ASSERT_NE (fresh, nullptr);

    for (const auto& [id, value] : changes)
        fresh->port (id) = value;

    {
        const testing_support::ScopedAllocationCounter allocationCounter;
        const testing_support::ScopedLockCounter lockCounter;
        lilv_instance_run (fresh->instance, blockSize);
        EXPECT_EQ (allocationCounter.count(), 0u);
        EXPECT_EQ (lockCounter.count(), 0u);
    }

    // The counters see the plug-in: a state save, off the audio thread, does both.
    {
        const testing_support::ScopedAllocationCounter allocationCounter;
        const testing_support::ScopedLockCounter lockCounter;
        running->stateBlock();
        EXPECT_GT (allocationCounter.count(), 0u);
        EXPECT_GT (lockCounter.count(), 0u);
    }

    const auto saved = running->stateBlock();
    const auto xml = plugin::readStateXml (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    for (const auto& [id, value] : changes)
        if (auto* child = xml->getChildByAttribute ("id", id))
            EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), value) << id;
        else
            ADD_FAILURE() << "no " << id << " in the saved state";
}
} // namespace

namespace
{
// The host's log, as LV2's log feature hands it to the plug-in.
struct HostLog
{
    std::vector<std::pair<LV2_URID, std::string>> entries;
    LV2_Log_Log feature { this, print, printList };

    static int printList (LV2_Log_Handle h, LV2_URID type, const char* format, va_list args)
    {
        char text[512];
        const auto length = std::vsnprintf (text, sizeof (text), format, args);
        static_cast<HostLog*> (h)->entries.emplace_back (type, text);
        return length;
    }

    static int print (LV2_Log_Handle h, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const auto length = printList (h, type, format, args);
        va_end (args);
        return length;
    }
};

// A sample rate the filters cannot be built for, and a maxBlockLength option
// without a value, are refused: no instance, one error in the host's log, and
// nothing printed where the host gives no log.
TEST_F (Lv2Host, InstantiationRefusesRatesAndOptionsItCannotUse)
{
    const auto* found = plugin (lv2ports::stereoUri);
    ASSERT_NE (found, nullptr);
    int32_t maxBlock = blockSize;

    struct Case
    {
        const char* what;
        double rate;
        bool optionHasValue;
        bool accepted;
    };

    const Case cases[] {
        { "48 kHz", 48000.0, true, true },
        { "zero rate", 0.0, true, false },
        { "negative rate", -48000.0, true, false },
        { "NaN rate", std::numeric_limits<double>::quiet_NaN(), true, false },
        { "infinite rate", std::numeric_limits<double>::infinity(), true, false },
        { "maxBlockLength without a value", 48000.0, false, false },
    };

    for (const auto& c : cases)
    {
        for (const auto withLog : { true, false })
        {
            SCOPED_TRACE (std::string (c.what) + (withLog ? ", with a log" : ", without a log"));
            HostLog log;
            LV2_Options_Option options[2] {};
            options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), c.optionHasValue ? &maxBlock : nullptr };
            LV2_Feature mapFeature { LV2_URID__map, &map.feature };
            LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
            LV2_Feature logFeature { LV2_LOG__log, &log.feature };
            const LV2_Feature* features[] { &mapFeature, &optionsFeature, withLog ? &logFeature : nullptr, nullptr };

            ::testing::internal::CaptureStderr();
            auto* instance = lilv_plugin_instantiate (found, c.rate, features);
            const auto printed = ::testing::internal::GetCapturedStderr();

            EXPECT_EQ (instance != nullptr, c.accepted);
            EXPECT_EQ (printed, "");

            if (instance != nullptr)
                lilv_instance_free (instance);

            if (! withLog || c.accepted)
            {
                EXPECT_TRUE (log.entries.empty());
                continue;
            }

            EXPECT_EQ (log.entries.size(), 1u);

            for (const auto& [type, text] : log.entries)
            {
                EXPECT_EQ (type, map (LV2_LOG__Error));
                EXPECT_NE (text.find ("Plovern"), std::string::npos) << text;
            }
        }
    }
}

// A host may announce any maxBlockLength up to 2^31 - 1. The processor is
// prepared for a bounded block whatever the announcement, and a run() longer
// than that bound still comes out exactly as the same audio in short blocks.
TEST_F (Lv2Host, AnnouncedMaxBlockLengthBoundsWhatIsPrepared)
{
    SKIP_UNLESS_ALLOCATIONS_ARE_COUNTED(); // mallinfo2 reads glibc's allocator, which AddressSanitizer replaces

    const auto heapBytes = []
    {
        const auto info = ::mallinfo2();
        return (double) info.uordblks + (double) info.hblkhd;
    };

    // Longer than any bound worth preparing, and not a multiple of a large power
    // of two; the same audio also goes in 136-sample blocks.
    const size_t runLength = 3 * 8192 + 40;
    const size_t shortRunLength = 136;
    Channels input (2, std::vector<float> (runLength * 2));

    for (size_t c = 0; c < input.size(); ++c)
        for (size_t i = 0; i < input[c].size(); ++i)
            input[c][i] = (i % 20000 < 10000 ? 0.9f : 0.05f) * std::sin (0.031f * (float) i * (float) (c + 1));

    auto ordinary = start (lv2ports::stereoUri, 2);
    ASSERT_NE (ordinary, nullptr);
    const auto expected = ordinary->process (input, shortRunLength);

    for (const auto announced : { int32_t { 1 << 24 }, std::numeric_limits<int32_t>::max() })
    {
        SCOPED_TRACE ("maxBlockLength " + std::to_string (announced));
        const auto before = heapBytes();
        auto running = start (lv2ports::stereoUri, 2, announced);
        ASSERT_NE (running, nullptr);

        // Prepared for 2^24 samples, the buffers alone took over 500 MB.
        ASSERT_LT (heapBytes() - before, 16.0e6);

        EXPECT_EQ (maxDifference (running->process (input, runLength), expected), 0.0f);
    }
}
} // namespace

namespace
{
// What the UI sent to the host, port by port.
struct PortWrites
{
    std::vector<std::pair<uint32_t, float>> writes;

    static void write (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol == 0 && size == sizeof (float))
            static_cast<PortWrites*> (self)->writes.emplace_back (port, *static_cast<const float*> (buffer));
    }

    std::vector<float> to (uint32_t port) const
    {
        std::vector<float> values;

        for (const auto& [p, v] : writes)
            if (p == port)
                values.push_back (v);

        return values;
    }
};

// The stereo plug-in's port of a parameter.
uint32_t portOf (const char* id)
{
    for (uint32_t i = 0; i < lv2ports::numParameters; ++i)
        if (std::strcmp (params::allIds[i], id) == 0)
            return lv2ports::parameterPort (i, 2);

    return lv2ports::numPorts (2);
}

// The UI's descriptor, from the bundle's binary as a host finds it.
const LV2UI_Descriptor* uiDescriptor()
{
    // lilv has the binary open already; this takes another reference, never dropped.
    auto* library = dlopen ((std::string (PLOVERN_LV2_BUNDLE) + "/" + lv2ports::binaryName).c_str(), RTLD_NOW);
    const auto descriptorFunction = library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
    return descriptorFunction != nullptr ? descriptorFunction (0) : nullptr;
}

// The editor embedded as a host embeds it: in a parent X window, driven by the
// idle interface, with instance access; real clicks (xdotool) on a private X server.
TEST_F (Lv2Host, EditorTalksToTheHostThroughPorts)
{
    editortest::XvfbServer server;

    if (! server.isRunning())
        GTEST_SKIP() << "Xvfb did not start";

    ::setenv ("DISPLAY", server.display().toRawUTF8(), 1);

    // Hosts' toolkits report X errors without ending the process; so does this one.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*)
                                                   { return 0; });

    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);

    auto* display = XOpenDisplay (server.display().toRawUTF8());
    ASSERT_NE (display, nullptr);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1600, 1000, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    const auto* descriptor = uiDescriptor();
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->URI, lv2ports::uiUri);

    struct Size
    {
        int width = 0, height = 0;
    } size;
    LV2UI_Resize resize { &size, [] (LV2UI_Feature_Handle h, int w, int hgt)
                          {
                              *static_cast<Size*> (h) = { w, hgt };
                              return 0;
                          } };
    LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (running->instance) };
    LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    LV2_Feature resizeFeature { LV2_UI__resize, &resize };
    const LV2_Feature* features[] { &running->mapFeature, &instanceAccess, &parentFeature, &resizeFeature, nullptr };

    PortWrites host;
    LV2UI_Widget widget = nullptr;
    auto* ui = descriptor->instantiate (descriptor, lv2ports::stereoUri, PLOVERN_LV2_BUNDLE, PortWrites::write, &host, &widget, features);
    ASSERT_NE (ui, nullptr);
    EXPECT_NE (widget, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    const auto pump = [&] (int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 10)
        {
            idle->idle (ui);
            running->process (Channels (2, std::vector<float> (blockSize, 0.0f)));
            juce::Thread::sleep (10);
        }
    };
    pump (1500);
    EXPECT_GT (size.width, 400);
    EXPECT_GT (size.height, 300);

    // Host to editor: a control the host sets reaches the parameters and is not
    // echoed back; Quality's port comes after the audio ports.
    const std::pair<const char*, float> hostValues[] { { params::id::fetInput, 30.0f }, { params::id::quality, 1.0f } };

    for (const auto& [id, value] : hostValues)
        descriptor->port_event (ui, portOf (id), sizeof (float), 0, &value);

    pump (300);
    {
        const auto block = running->stateBlock();
        const auto xml = plugin::readStateXml (block.getData(), (int) block.getSize());
        ASSERT_NE (xml, nullptr);

        for (const auto& [id, value] : hostValues)
        {
            EXPECT_TRUE (host.to (portOf (id)).empty()) << id;
            EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), value) << id;
        }
    }

    // Editor to host: clicks on the ratio row's "ALL" and on "PARALLEL" become port
    // writes of those choices' plain values. Positions are fractions of the editor,
    // so a scaled editor is still hit.
    const auto click = [&] (double x, double y)
    {
        juce::uint32 exitCode = 0;
        server.run ({ "xdotool", "mousemove", juce::String (juce::roundToInt (x * size.width)), juce::String (juce::roundToInt (y * size.height)), "click", "1" },
                    5000,
                    exitCode);
        EXPECT_EQ (exitCode, 0u) << "xdotool failed";
        pump (500);
    };
    click (477.0 / 1320.0, 275.0 / 637.0);
    click (1195.0 / 1320.0, 45.0 / 637.0);

    EXPECT_EQ (host.to (portOf (params::id::fetRatio)), std::vector<float> { (float) params::FetRatio::all });
    EXPECT_EQ (host.to (portOf (params::id::routing)), std::vector<float> { (float) params::Routing::parallel });

    descriptor->cleanup (ui);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    running.reset();
    XSetErrorHandler (previousHandler);
    ::unsetenv ("DISPLAY");
}
} // namespace

namespace
{
// X errors seen by the host's handler: request code and error code.
std::vector<std::pair<int, int>> xErrors;

int countXError (Display*, XErrorEvent* event)
{
    xErrors.emplace_back (event->request_code, event->error_code);
    return 0;
}

// A host that keeps Xlib's default error handler ends at the first request that
// fails, and on a display without a window manager the atoms one would create do
// not exist. Opening and closing the editor there makes no request that fails.
TEST_F (Lv2Host, EditorMakesNoFailingXRequestsWithoutAWindowManager)
{
    editortest::XvfbServer server;

    if (! server.isRunning())
        GTEST_SKIP() << "Xvfb did not start";

    ::setenv ("DISPLAY", server.display().toRawUTF8(), 1);
    xErrors.clear();
    const auto previousHandler = XSetErrorHandler (countXError);

    auto running = start (lv2ports::stereoUri, 2);
    ASSERT_NE (running, nullptr);
    auto* display = XOpenDisplay (server.display().toRawUTF8());
    ASSERT_NE (display, nullptr);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1600, 1000, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    const auto* descriptor = uiDescriptor();
    ASSERT_NE (descriptor, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);
    LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (running->instance) };
    LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature* features[] { &running->mapFeature, &instanceAccess, &parentFeature, nullptr };
    PortWrites host;

    for (int cycle = 0; cycle < 5; ++cycle)
    {
        LV2UI_Widget widget = nullptr;
        auto* ui = descriptor->instantiate (descriptor, lv2ports::stereoUri, PLOVERN_LV2_BUNDLE, PortWrites::write, &host, &widget, features);
        ASSERT_NE (ui, nullptr);

        for (int step = 0; step < 40; ++step)
        {
            idle->idle (ui);
            running->process (Channels (2, std::vector<float> (blockSize, 0.0f)));
            juce::Thread::sleep (10);
        }

        descriptor->cleanup (ui);
        XSync (display, False);
    }

    // The plug-in leaves the host's handler in place (JUCE installs its own only
    // in an app), so every error the editor caused reached it.
    EXPECT_EQ (XSetErrorHandler (previousHandler), countXError);

    for (const auto& [request, code] : xErrors)
        ADD_FAILURE() << "X error " << code << " for request " << request;

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    running.reset();
    ::unsetenv ("DISPLAY");
}
} // namespace
