/*
 * Provides the host side for running LV2 plug-ins through lilv. loadWorld gathers the installed
 * plug-ins and one given bundle, findPlugin picks one by URI, and HostFeatures tells whether this
 * host can run it and holds the feature list to instantiate it with. Option keys and the ids a
 * plug-in asks for come from one UridMap, so a HostFeatures must outlive the instances made with
 * it.
 */
#pragma once

// What the lilv benchmark hosts share: the URID map, the features and options
// a host offers every plug-in, and loading our bundle beside the installed ones.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchhost
{
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    // An id is an index into this vector. The empty first entry keeps 0 from being handed out,
    // since LV2 reserves it; the first URI mapped gets 1, the next 2.
    std::vector<std::string> names { "" };

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const auto found = self.ids.find (uri);

        if (found != self.ids.end())
            return found->second;

        // Both containers must grow together: the name goes in first, so its index is size - 1,
        // and unmap finds it there.
        self.names.emplace_back (uri);
        return self.ids[uri] = (LV2_URID) (self.names.size() - 1);
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto& self = *static_cast<UridMap*> (handle);
        return id < self.names.size() ? self.names[id].c_str() : nullptr;
    }
};

// URID map and unmap, and the block lengths and rate as instance options.
struct HostFeatures
{
    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::map };
    LV2_URID_Unmap unmap { &urids, UridMap::unmap };
    int32_t minBlock = 1, maxBlock, nominalBlock;
    float rate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> list;

    HostFeatures (double sampleRate, int blockSize)
        : maxBlock (blockSize), nominalBlock (blockSize), rate ((float) sampleRate)
    {
        const auto atomInt = UridMap::map (&urids, LV2_ATOM__Int);
        const auto atomFloat = UridMap::map (&urids, LV2_ATOM__Float);
        // Each entry points at the member that holds its value, and the zeroed entry marks the end
        // of the array.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &nominalBlock },
            { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, "http://lv2plug.in/ns/lv2core#sampleRate"), sizeof (float), atomFloat, &rate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        // Set only once the vector is filled, because filling it decides where its storage lies.
        // Changing options later could leave this pointer stale.
        optionsFeature.data = options.data();
        list = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    }

    // A copy would still point into the first object's members through its options, features and
    // list.
    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    bool supports (const char* uri) const
    {
        // The list ends with a null pointer, which has to be passed over before a URI is read.
        for (const auto* feature : list)
            if (feature != nullptr && std::strcmp (feature->URI, uri) == 0)
                return true;

        return false;
    }

    // Empty when the plug-in can run here, else why not.
    std::string missingFeature (const LilvPlugin* plugin) const
    {
        std::string missing;
        auto* required = lilv_plugin_get_required_features (plugin);

        LILV_FOREACH (nodes, i, required)
        {
            const auto* uri = lilv_node_as_uri (lilv_nodes_get (required, i));

            // Keeps only the first unsupported URI, copied into the string so that it outlasts the
            // nodes freed below.
            if (missing.empty() && ! supports (uri))
                missing = std::string ("needs ") + uri;
        }

        lilv_nodes_free (required);
        return missing;
    }
};

inline std::string fileUri (const std::string& path)
{
    std::string uri = "file://";

    for (const auto c : path)
    {
        if (c == ' ')
            uri += "%20";
        else
            uri += c;
    }

    // LV2 bundle URIs end in a slash: a path ending in "My Plug.lv2" comes out ending in
    // "My%20Plug.lv2/", while one that already has the slash gets no second.
    return uri.back() == '/' ? uri : uri + "/";
}

// The installed plug-ins and the bundle at `bundlePath`.
inline LilvWorld* loadWorld (const std::string& bundlePath)
{
    auto* world = lilv_world_new();
    lilv_world_load_all (world);

    auto* bundleNode = lilv_new_uri (world, fileUri (bundlePath).c_str());
    lilv_world_load_bundle (world, bundleNode);
    lilv_node_free (bundleNode);
    return world;
}

// The plug-in with this URI, or nullptr when it is not installed.
inline const LilvPlugin* findPlugin (LilvWorld* world, const std::string& uri)
{
    auto* node = lilv_new_uri (world, uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    // The node is only the search key. The plug-in belongs to the world, so the pointer holds
    // until the caller frees that.
    lilv_node_free (node);
    return plugin;
}
} // namespace benchhost
