/*
 * Hosts one LV2 plug-in through lilv and presents it as a JUCE plug-in instance. create() loads
 * the bundle, reads the ports and presets and makes the lilv instance; the constructor then
 * publishes control inputs as parameters. Parameter changes, direct port writes and restored port
 * values all end in hostValues, and processBlock copies them into portValues, the memory the
 * plug-in is connected to, before it runs a block and checks the output ports. runLock keeps a run
 * apart from saving, restoring and rebuilding the instance. prepareToPlay must come before
 * processBlock, which gives silence while the instance is inactive.
 */
#include "Lv2Instance.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// URIDs for the plug-in and for lilv's state code; both may map from any thread.
struct UridMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    // The handle is this object's own address, so the map has to stay where it was built for as
    // long as a plug-in or lilv may call it.
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri) -> LV2_URID
                       {
                           auto& self = *static_cast<UridMap*> (h);
                           const std::lock_guard<std::mutex> guard (self.lock);
                           // Ids count from 1, because LV2 reserves 0 for "no URID". The third
                           // distinct URI gets id 3 and lands in uris[2]; a URI seen before keeps
                           // its first id, since emplace then changes nothing.
                           const auto [entry, added] = self.ids.emplace (uri, (LV2_URID) self.uris.size() + 1);

                           if (added)
                               self.uris.emplace_back (uri);

                           return entry->second;
                       } };

    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) -> const char*
                           {
                               auto& self = *static_cast<UridMap*> (h);
                               const std::lock_guard<std::mutex> guard (self.lock);
                               // The reverse of map: id 3 reads uris[2]. Zero and ids not yet
                               // given out yield null.
                               return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
                           } };

    LV2_URID operator() (const char* uri) { return map.map (this, uri); }
};

// One lilv world per process, holding only the bundle under test.
struct World
{
    LilvWorld* world = lilv_world_new();
    UridMap urids;
    juce::String bundle;

    ~World() { lilv_world_free (world); }
};

// Creates the world on the first call and hands the same one to later callers. A call naming
// another bundle gets null, which create() turns into an error; the comparison is on the string as
// passed, so two spellings of one path count as different bundles.
World* sharedWorld (const juce::String& bundle)
{
    static std::unique_ptr<World> world;

    if (world == nullptr)
    {
        world = std::make_unique<World>();
        world->bundle = bundle;
        // lilv expects a bundle URI to end in a slash, as it resolves the bundle's files relative
        // to it.
        const auto path = juce::File::addTrailingSeparator (juce::File (bundle).getFullPathName());
        auto* node = lilv_new_file_uri (world->world, nullptr, path.toRawUTF8());
        lilv_world_load_bundle (world->world, node);
        lilv_node_free (node);
    }

    return world->bundle == bundle ? world.get() : nullptr;
}

// Owns a LilvNode and frees it at the end of the scope. Copying is deleted because two owners
// would free the node twice. Nodes that belong to lilv collections must not be wrapped in it.
struct Node
{
    explicit Node (LilvNode* n)
        : node (n) {}
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    operator const LilvNode*() const { return node; }
    LilvNode* node;
};

struct PortInfo
{
    std::string symbol;
    juce::String name;
    // A designated port has a role given by the plug-in's metadata. It gets no parameter, but can
    // be found with getDesignatedPort() and written with writeControlPort().
    bool control = false, audio = false, input = false, toggled = false, enumeration = false, designated = false;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    std::vector<std::pair<float, juce::String>> scalePoints;
};
} // namespace

struct Lv2PluginInstance::Impl
{
    World* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    juce::String name;
    std::vector<PortInfo> ports;
    // Indexed by port number like the vectors around it. Atomic because parameter calls may write
    // while the audio thread reads, without taking runLock.
    std::unique_ptr<std::atomic<float>[]> hostValues; // what the host wants in each control port
    // The plug-in holds pointers to these elements from instantiate() on, so the vector must not
    // be resized while an instance exists.
    std::vector<float> portValues; // what the plug-in is connected to
    // getValue() returns pointers into this, and they have to outlive the callback, which a local
    // variable would not.
    std::vector<float> savedValues; // lilv's view during a save
    std::vector<int> audioIns, audioOuts;
    std::vector<std::string> presetUris;
    std::vector<juce::String> presetLabels;

    double sampleRate = 0.0;
    int32_t maxBlock = 0, minBlock = 0;
    // These entries point at maxBlock and minBlock, and the features below point at this array, so
    // an Impl must not be moved in memory. The last option and the last feature are zero and null
    // because that is how LV2 ends both lists.
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature { LV2_URID__map, nullptr };
    LV2_Feature unmapFeature { LV2_URID__unmap, nullptr };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // A run and a restore or preset load never overlap; the audio thread only tries.
    std::mutex runLock;
    // True between activate and deactivate. Changed under runLock, and tested by processBlock
    // before it touches the instance.
    bool active = false;

    // The plug-in's saved property, so a damaged copy goes back under the same key.
    LV2_URID blockKey = 0, blockType = 0;

    ~Impl() { freeInstance(); }

    // Linear search by symbol, which is how lilv names ports in a saved state. Gives -1 for a
    // symbol the plug-in does not have.
    int portIndex (const char* symbol) const
    {
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].symbol == symbol)
                return (int) i;

        return -1;
    }

    // Makes a new instance and connects its control ports, inputs and outputs alike. Call it with
    // no instance alive, since it overwrites the pointer, and after ports and portValues have
    // their final size. On failure instance is null, which the other methods test for. Audio ports
    // are left to processBlock, whose buffers may differ from block to block.
    bool instantiate (double rate, int maximumBlock)
    {
        sampleRate = rate;
        // Kept as int32_t because the option below gives the plug-in its address and declares it
        // as an atom Int. A size of 0 or less becomes 1.
        maxBlock = (int32_t) juce::jmax (1, maximumBlock);
        auto& urids = world->urids;
        mapFeature.data = &urids.map;
        unmapFeature.data = &urids.unmap;
        const auto intType = urids (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock };
        options[2] = {};

        instance = lilv_plugin_instantiate (plugin, rate, features);

        if (instance == nullptr)
            return false;

        for (size_t p = 0; p < ports.size(); ++p)
            if (ports[p].control)
                lilv_instance_connect_port (instance, (uint32_t) p, &portValues[p]);

        return true;
    }

    // May be called again without harm: the pointer is cleared, so a second call returns at once.
    // The destructor relies on this, as ~Impl runs it once more.
    void freeInstance()
    {
        if (instance == nullptr)
            return;

        // LV2 requires an activated instance to be deactivated before its cleanup.
        if (active)
            lilv_instance_deactivate (instance);

        active = false;
        lilv_instance_free (instance);
        instance = nullptr;
    }

    // Callback with which lilv asks for a port's value during a save. It reports what the host
    // wants, not what the last block used, so a change made since then is saved too.
    static const void* getValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& impl = *static_cast<Impl*> (self);
        const auto index = impl.portIndex (symbol);

        if (index < 0)
            return nullptr;

        impl.savedValues[(size_t) index] = impl.hostValues[(size_t) index].load();
        *size = sizeof (float);
        *type = impl.world->urids (LV2_ATOM__Float);
        return &impl.savedValues[(size_t) index];
    }

    // Callback with which lilv delivers a port's value during a restore. The value goes to
    // hostValues, so it reaches the plug-in at the next processBlock. Unknown symbols, output
    // ports and values of another type or size are skipped without an error.
    static void setValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& impl = *static_cast<Impl*> (self);
        const auto index = impl.portIndex (symbol);

        if (index >= 0 && impl.ports[(size_t) index].control && impl.ports[(size_t) index].input
            && size == sizeof (float) && type == impl.world->urids (LV2_ATOM__Float))
        {
            float v;
            // The pointer comes with no promise of float alignment, so the bytes are copied rather
            // than read through a cast.
            std::memcpy (&v, value, sizeof (v));
            impl.hostValues[(size_t) index] = v;
        }
    }

    // Collects port values through getValue() and the plug-in's own properties through its state
    // interface. The caller holds runLock and must release the result with lilv_state_free; the
    // result is null when there is no instance.
    LilvState* saveState()
    {
        if (instance == nullptr)
            return nullptr;

        return lilv_state_new_from_instance (plugin, instance, &world->urids.map, nullptr, nullptr, nullptr, nullptr, getValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    }

    // Hands port values to setValue() and properties to the plug-in. The caller holds runLock, as
    // the plug-in must not run meanwhile. A null state or a missing instance makes this a no-op.
    void restoreState (const LilvState* state)
    {
        if (instance != nullptr && state != nullptr)
            lilv_state_restore (state, instance, setValue, this, 0, features);
    }
};

namespace
{
// Maps JUCE's 0 to 1 parameter range linearly onto one port's range. With a range of -60 to 0, a
// normalised 0.75 stores -60 + 0.75 * 60 = -15, and getValue() turns -15 back into 45 / 60 = 0.75.
// It keeps no value of its own, so a restored state or a direct port write shows up here at once.
class PortParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    PortParameter (Lv2PluginInstance::Impl& implIn, int portIn)
        : impl (implIn), port (portIn), info (impl.ports[(size_t) portIn]) {}

    float getValue() const override { return toNormalised (impl.hostValues[(size_t) port].load()); }

    void setValue (float normalised) override
    {
        impl.hostValues[(size_t) port] = info.minimum + normalised * (info.maximum - info.minimum);
    }

    float getDefaultValue() const override { return toNormalised (info.defaultValue); }
    juce::String getName (int maximumLength) const override { return info.name.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getParameterID() const override { return info.symbol; }

    // As the plug-in reads the port: a switch at its midpoint, a choice at the nearest step.
    juce::String getText (float normalised, int) const override
    {
        const auto plain = info.minimum + normalised * (info.maximum - info.minimum);

        if (info.toggled)
            return plain >= 0.5f * (info.minimum + info.maximum) ? "on" : "off";

        // A plain value of 1.6 rounds to 2 and takes the label of the scale point within half a
        // step of 2. If no point matches, the number itself is shown.
        if (info.enumeration)
            for (const auto& [value, label] : info.scalePoints)
                if (std::abs (value - std::round (plain)) < 0.5f)
                    return label;

        return juce::String (plain, 4);
    }

    float getValueForText (const juce::String& text) const override { return toNormalised (text.getFloatValue()); }

private:
    float toNormalised (float plain) const { return (plain - info.minimum) / (info.maximum - info.minimum); }

    Lv2PluginInstance::Impl& impl;
    int port;
    // Refers into impl.ports, which create() fills completely before a parameter exists and which
    // must keep its size afterwards.
    const PortInfo& info;
};
} // namespace

Lv2PluginInstance::Lv2PluginInstance (std::unique_ptr<Impl> implIn, const BusesProperties& buses)
    : juce::AudioPluginInstance (buses), impl (std::move (implIn))
{
    // Parameters follow port order, but their indices differ from port indices as soon as a port
    // is skipped; each parameter therefore carries its port number.
    for (size_t p = 0; p < impl->ports.size(); ++p)
        if (impl->ports[p].control && impl->ports[p].input && ! impl->ports[p].designated)
            addHostedParameter (std::make_unique<PortParameter> (*impl, (int) p));
}

Lv2PluginInstance::~Lv2PluginInstance()
{
    // Waits for a block still running before the instance goes. The guard is released at the end
    // of this body, before the member impl, which owns the mutex, is destroyed.
    const std::lock_guard<std::mutex> guard (impl->runLock);
    impl->freeInstance();
}

// Builds everything in an Impl first and wraps it at the end, so an early return frees whatever
// exists by then. On failure the result is null and error says why.
std::unique_ptr<Lv2PluginInstance> Lv2PluginInstance::create (const juce::String& bundle, const juce::String& uri, double sampleRate, int maxBlockSize, juce::String& error)
{
    auto impl = std::make_unique<Impl>();
    impl->world = sharedWorld (bundle);

    if (impl->world == nullptr)
    {
        error = "one bundle per process";
        return {};
    }

    auto* world = impl->world->world;
    Node uriNode (lilv_new_uri (world, uri.toRawUTF8()));
    impl->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);

    if (impl->plugin == nullptr)
    {
        error = "no plug-in " + uri + " in " + bundle;
        return {};
    }

    // The plug-in belongs to the lilv world and is not freed here.
    const auto* plugin = impl->plugin;
    Node pluginName (lilv_plugin_get_name (plugin));
    impl->name = pluginName.node != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (pluginName)) : uri;

    Node inputClass (lilv_new_uri (world, LV2_CORE__InputPort));
    Node controlClass (lilv_new_uri (world, LV2_CORE__ControlPort));
    Node audioClass (lilv_new_uri (world, LV2_CORE__AudioPort));
    Node toggled (lilv_new_uri (world, LV2_CORE__toggled));
    Node enumeration (lilv_new_uri (world, LV2_CORE__enumeration));
    Node designation (lilv_new_uri (world, LV2_CORE__designation));

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> minimums (numPorts), maximums (numPorts), defaults (numPorts);
    // lilv writes NaN for a bound the plug-in's metadata leaves out; the loop below replaces
    // those.
    lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());
    impl->ports.resize (numPorts);
    impl->hostValues = std::make_unique<std::atomic<float>[]> (numPorts);
    impl->portValues.assign (numPorts, 0.0f);
    impl->savedValues.assign (numPorts, 0.0f);

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        auto& info = impl->ports[p];
        info.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        Node portName (lilv_port_get_name (plugin, port));
        info.name = portName.node != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (portName)) : juce::String (info.symbol);
        info.input = lilv_port_is_a (plugin, port, inputClass);
        info.control = lilv_port_is_a (plugin, port, controlClass);
        info.audio = lilv_port_is_a (plugin, port, audioClass);
        info.toggled = lilv_port_has_property (plugin, port, toggled);
        info.enumeration = lilv_port_has_property (plugin, port, enumeration);
        // A port with no range given becomes 0 to 1 with default 0. One that gives only a minimum
        // of 0.2 becomes 0.2 to 1 with default 0.2, since the default falls back to the minimum.
        info.minimum = std::isnan (minimums[p]) ? 0.0f : minimums[p];
        info.maximum = std::isnan (maximums[p]) ? 1.0f : maximums[p];
        info.defaultValue = std::isnan (defaults[p]) ? info.minimum : defaults[p];

        auto* designations = lilv_port_get_value (plugin, port, designation);
        info.designated = lilv_nodes_size (designations) > 0;
        lilv_nodes_free (designations);

        if (auto* points = lilv_port_get_scale_points (plugin, port))
        {
            LILV_FOREACH (scale_points, i, points)
            {
                const auto* point = lilv_scale_points_get (points, i);
                info.scalePoints.emplace_back (lilv_node_as_float (lilv_scale_point_get_value (point)),
                                               juce::String::fromUTF8 (lilv_node_as_string (lilv_scale_point_get_label (point))));
            }

            lilv_scale_points_free (points);
        }

        // Both copies start at the default, so the plug-in already finds sensible inputs when
        // instantiate() connects the ports.
        impl->hostValues[p] = info.defaultValue;
        impl->portValues[p] = info.defaultValue;

        if (info.audio)
            (info.input ? impl->audioIns : impl->audioOuts).push_back ((int) p);
    }

    // Accepts one input with one output, or two with two. processBlock pairs them by position and
    // runs each pair in one channel, so the counts have to match.
    if (impl->audioIns.size() != impl->audioOuts.size() || impl->audioIns.empty() || impl->audioIns.size() > 2)
    {
        error = "unexpected audio ports";
        return {};
    }

    Node presetClass (lilv_new_uri (world, LV2_PRESETS__Preset));
    Node label (lilv_new_uri (world, LILV_NS_RDFS "label"));

    if (auto* related = lilv_plugin_get_related (plugin, presetClass))
    {
        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            // The preset's own data has to be loaded before its label can be found. The URI and
            // label are pushed together so that one program index serves both lists; a preset
            // without a label gets an empty name.
            lilv_world_load_resource (world, preset);
            impl->presetUris.emplace_back (lilv_node_as_uri (preset));
            auto* labels = lilv_world_find_nodes (world, preset, label, nullptr);
            impl->presetLabels.push_back (lilv_nodes_size (labels) > 0 ? juce::String::fromUTF8 (lilv_node_as_string (lilv_nodes_get_first (labels))) : juce::String());
            lilv_nodes_free (labels);
        }

        lilv_nodes_free (related);
    }

    // Comes after the port loop because it connects the control ports to portValues.
    if (! impl->instantiate (sampleRate, maxBlockSize))
    {
        error = "lilv could not instantiate " + uri;
        return {};
    }

    // Worked out before impl is moved away in the next statement.
    const auto set = impl->audioIns.size() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    return std::unique_ptr<Lv2PluginInstance> (new Lv2PluginInstance (std::move (impl), BusesProperties().withInput ("Input", set).withOutput ("Output", set)));
}

// Reaches designated control inputs as well, which have no parameter. The value takes effect at
// the next processBlock; an index that is out of range or not a control input is ignored.
void Lv2PluginInstance::writeControlPort (int portIndex, float value)
{
    if (isControlInput (portIndex))
        impl->hostValues[(size_t) portIndex] = value;
}

int Lv2PluginInstance::getNumPorts() const { return (int) impl->ports.size(); }

bool Lv2PluginInstance::isControlInput (int portIndex) const
{
    return juce::isPositiveAndBelow (portIndex, (int) impl->ports.size()) && impl->ports[(size_t) portIndex].control && impl->ports[(size_t) portIndex].input;
}

// The null port class lets a port of any class match. Returns -1 if the plug-in has no port with
// this designation.
int Lv2PluginInstance::getDesignatedPort (const char* designationUri) const
{
    Node designation (lilv_new_uri (impl->world->world, designationUri));
    const auto* port = lilv_plugin_get_port_by_designation (impl->plugin, nullptr, designation);
    return port != nullptr ? (int) lilv_port_get_index (impl->plugin, port) : -1;
}

// Calls the plug-in's state interface directly instead of through lilv, to get the raw bytes of
// its property without the text form used by getStateInformation(). The block is empty if there is
// no instance or no state interface, or if the plug-in stores nothing.
juce::MemoryBlock Lv2PluginInstance::savePluginBlock()
{
    const std::lock_guard<std::mutex> guard (impl->runLock);
    juce::MemoryBlock block;

    if (impl->instance == nullptr)
        return block;

    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (impl->instance, LV2_STATE__interface));

    if (state == nullptr)
        return block;

    // The callback has to convert to a plain C function pointer, so it cannot capture; its context
    // travels through the handle.
    struct Capture
    {
        Impl& impl;
        juce::MemoryBlock& block;
    } capture { *impl, block };

    state->save (
        lilv_instance_get_handle (impl->instance),
        [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            auto& c = *static_cast<Capture*> (h);
            // Copies the bytes, since the plug-in's memory need not outlive this call. Should the
            // plug-in store several properties, the last one remains, together with its key and
            // type.
            c.block.replaceAll (value, size);
            c.impl.blockKey = key;
            c.impl.blockType = type;
            return LV2_STATE_SUCCESS;
        },
        &capture,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
        impl->features);
    return block;
}

// Offers the given bytes to the plug-in under the key and type noted by savePluginBlock(), which
// must have captured a property first. Returns the plug-in's own status, so a caller can see
// whether it rejected the data; LV2_STATE_ERR_UNKNOWN also stands for no instance, no state
// interface or no earlier save.
int Lv2PluginInstance::restorePluginBlock (const juce::MemoryBlock& block)
{
    const std::lock_guard<std::mutex> guard (impl->runLock);

    if (impl->instance == nullptr)
        return LV2_STATE_ERR_UNKNOWN;

    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (impl->instance, LV2_STATE__interface));

    if (state == nullptr || impl->blockKey == 0)
        return LV2_STATE_ERR_UNKNOWN;

    struct Source
    {
        Impl& impl;
        const juce::MemoryBlock& block;
    } source { *impl, block };

    return state->restore (
        lilv_instance_get_handle (impl->instance),
        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& s = *static_cast<Source*> (h);

            // Any other key is answered with null, which tells the plug-in that the property is
            // absent.
            if (key != s.impl.blockKey)
                return nullptr;

            *size = s.block.getSize();
            *type = s.impl.blockType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            // Points straight into the caller's block, without a copy, so it is good only while
            // the restore call lasts.
            return s.block.getData();
        },
        &source,
        0,
        impl->features);
}

// Describes the first bad control output, or gives an empty string if there was none. The port is
// read first because checkOutputPorts() writes it last: once it is not negative, the value
// belonging to it is in place.
juce::String Lv2PluginInstance::firstOutputPortFault() const
{
    const auto port = firstFaultPort.load();

    if (port < 0)
        return {};

    const auto& info = impl->ports[(size_t) port];
    return juce::String (info.symbol) + " = " + juce::String (firstFaultValue.load()) + " (range " + juce::String (info.minimum) + " to " + juce::String (info.maximum) + ")";
}

// Runs on the audio thread straight after a block, so it stores plain numbers and leaves building
// text to firstOutputPortFault().
void Lv2PluginInstance::checkOutputPorts() noexcept
{
    for (size_t p = 0; p < impl->ports.size(); ++p)
    {
        const auto& info = impl->ports[p];

        if (! info.control || info.input)
            continue;

        const auto value = impl->portValues[p];

        // NaN compares false with both bounds, so it needs the isfinite test. The bounds
        // themselves are allowed: with a range of 0 to 1, 1.0 passes and 1.01 counts. A port that
        // stays out of range is counted again in each block.
        if (! std::isfinite (value) || value < info.minimum || value > info.maximum)
        {
            if (outputFaults++ == 0)
            {
                firstFaultValue = value;
                firstFaultPort = (int) p;
            }
        }
    }
}

const juce::String Lv2PluginInstance::getName() const { return impl->name; }

void Lv2PluginInstance::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = impl->name;
    description.pluginFormatName = "LV2";
    description.fileOrIdentifier = lilv_node_as_uri (lilv_plugin_get_uri (impl->plugin));
    description.numInputChannels = (int) impl->audioIns.size();
    description.numOutputChannels = (int) impl->audioOuts.size();
}

// An LV2 instance's rate is fixed, so a new rate or maximum block size means a
// new instance carrying the old one's state, as hosts do.
void Lv2PluginInstance::prepareToPlay (double sampleRate, int maximumBlock)
{
    const std::lock_guard<std::mutex> guard (impl->runLock);

    if (impl->instance == nullptr)
        return;

    if (impl->active)
        lilv_instance_deactivate (impl->instance);

    // Stays false through the rebuild below, so a failed instantiate leaves processBlock giving
    // silence.
    impl->active = false;

    // Compared after the same clamp as in instantiate(), so asking for 0 when maxBlock is 1 does
    // not rebuild. With an unchanged rate and size the instance is merely activated again.
    if (sampleRate != impl->sampleRate || juce::jmax (1, maximumBlock) != impl->maxBlock)
    {
        // Has to be taken before freeInstance(), because the plug-in's properties live in the old
        // instance. It is freed on both paths below.
        auto* state = impl->saveState();
        impl->freeInstance();

        if (! impl->instantiate (sampleRate, maximumBlock))
        {
            lilv_state_free (state);
            return;
        }

        // Done before activation, so the new instance has its properties before its first block.
        impl->restoreState (state);
        lilv_state_free (state);
    }

    lilv_instance_activate (impl->instance);
    impl->active = true;
}

// Keeps the instance and its state; prepareToPlay must be called again before audio passes.
void Lv2PluginInstance::releaseResources()
{
    const std::lock_guard<std::mutex> guard (impl->runLock);

    if (impl->active && impl->instance != nullptr)
        lilv_instance_deactivate (impl->instance);

    impl->active = false;
}

void Lv2PluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Waiting here could stall the audio thread for as long as a state restore or a rebuild takes,
    // so a held lock costs one silent block instead.
    const std::unique_lock<std::mutex> guard (impl->runLock, std::try_to_lock);

    if (! guard.owns_lock() || ! impl->active)
    {
        buffer.clear();
        return;
    }

    // Copying once per block keeps the plug-in's inputs steady while it runs, even if a parameter
    // changes meanwhile. Relaxed order is enough because each value stands alone and no other data
    // depends on it.
    for (size_t p = 0; p < impl->ports.size(); ++p)
        if (impl->ports[p].control && impl->ports[p].input)
            impl->portValues[p] = impl->hostValues[p].load (std::memory_order_relaxed);

    for (size_t c = 0; c < impl->audioIns.size(); ++c)
    {
        // With two port pairs and a one-channel buffer, both pairs use channel 0. Input and output
        // share the channel, so the plug-in works in place and its result replaces the input.
        auto* channel = buffer.getWritePointer ((int) juce::jmin (c, (size_t) buffer.getNumChannels() - 1));
        lilv_instance_connect_port (impl->instance, (uint32_t) impl->audioIns[c], channel);
        lilv_instance_connect_port (impl->instance, (uint32_t) impl->audioOuts[c], channel);
    }

    lilv_instance_run (impl->instance, (uint32_t) buffer.getNumSamples());
    checkOutputPorts();
}

// The layout is fixed by the plug-in's ports, so just the one create() chose is accepted, on both
// sides.
bool Lv2PluginInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto set = impl->audioIns.size() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    return layout.getMainInputChannelSet() == set && layout.getMainOutputChannelSet() == set;
}

int Lv2PluginInstance::getNumPrograms() { return (int) impl->presetUris.size(); }

// A preset is a state like any other: its port values, and properties if it has any.
void Lv2PluginInstance::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) impl->presetUris.size()))
        return;

    auto* world = impl->world->world;
    Node preset (lilv_new_uri (world, impl->presetUris[(size_t) index].c_str()));
    // Read from the world before the lock is taken, so the audio thread can miss blocks during the
    // restore alone and not during the lookup.
    auto* state = lilv_state_new_from_world (world, &impl->world->urids.map, preset);

    if (state == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> guard (impl->runLock);
        impl->restoreState (state);
    }

    lilv_state_free (state);
    // Reached only once a state was found, so a bad index or an unreadable preset leaves the
    // program number as it was.
    currentProgram = index;
}

const juce::String Lv2PluginInstance::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, (int) impl->presetLabels.size()) ? impl->presetLabels[(size_t) index] : juce::String();
}

// Saves port values and properties as lilv's text form. Without an instance the block is left as
// it was.
void Lv2PluginInstance::getStateInformation (juce::MemoryBlock& block)
{
    const std::lock_guard<std::mutex> guard (impl->runLock);
    auto* state = impl->saveState();

    if (state == nullptr)
        return;

    // lilv needs a URI to name the state in its text; this one serves as that name.
    auto* text = lilv_state_to_string (impl->world->world, &impl->world->urids.map, &impl->world->urids.unmap, state, "urn:plovern-validator:state", nullptr);
    // Stored without the terminating zero, which setStateInformation() adds back.
    block.replaceAll (text, std::strlen (text));
    lilv_free (text);
    lilv_state_free (state);
}

void Lv2PluginInstance::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    // The host's bytes carry no terminator, while lilv parses a C string; the copy supplies one.
    const std::string text (static_cast<const char*> (data), (size_t) size);
    auto* state = lilv_state_new_from_string (impl->world->world, &impl->world->urids.map, text.c_str());

    // Text that lilv cannot parse leaves the current state untouched.
    if (state == nullptr)
        return;

    {
        // Parsing is finished by now, so the lock covers the restore alone and the audio thread
        // loses as few blocks as possible.
        const std::lock_guard<std::mutex> guard (impl->runLock);
        impl->restoreState (state);
    }

    lilv_state_free (state);
}
