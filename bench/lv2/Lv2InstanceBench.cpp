// What a host pays to create instances: 50 instances (stereo, 48 kHz,
// 512-frame blocks) of our LV2 build and of each installed single-stage LV2
// compressor, each plug-in in a fresh process of its own (forked after the
// plug-in descriptions are loaded), so that its first instance pays its
// library's loading and set-up as in a host that has not used it before.
//
//   plovern_lv2_instance_bench [--bundle DIR] [--uri URI] [--count N]
//
// Time: wall clock around lilv_plugin_instantiate (our instances hand their
// set-up to the JUCE message thread, so CPU time of the calling thread would
// miss it), for the first instance and for each of the next N - 1 (median and
// mean). Memory: the growth of the resident set (/proc/self/statm) over the
// next N - 1 instances, all kept alive, divided by N - 1; once after they are
// created and once after each was also activated (prepared to run), which
// is what a session holds. Between the first instance and the others the
// host waits a second, so that what a plug-in does once per process in the
// background after its first instance (ours prepares the editor's art and
// fonts) is counted with the first instance's memory, not the others'.

#include "LilvHost.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Peer
{
    const char* name;
    const char* uri;
};

const Peer peers[] = {
    { "x42 darc (stereo)", "http://gareus.org/oss/lv2/darc#stereo" },
    { "Ardour a-comp (stereo)", "urn:ardour:a-comp#stereo" },
    { "LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo" },
    { "Calf Compressor", "http://calf.sourceforge.net/plugins/Compressor" },
    { "ZamCompX2", "urn:zamaudio:ZamCompX2" },
};

struct Result
{
    int created = 0; // 0: the plug-in could not be instantiated
    double firstMs = 0.0;
    double firstKb = 0.0;
    double furtherMedianMs = 0.0;
    double furtherMeanMs = 0.0;
    double createdKbEach = 0.0;
    double activatedKbEach = 0.0;
};

double residentKb()
{
    std::ifstream statm ("/proc/self/statm");
    long totalPages = 0, residentPages = 0;
    statm >> totalPages >> residentPages;
    return (double) residentPages * (double) sysconf (_SC_PAGESIZE) / 1024.0;
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// In the child: creates `count` instances, keeps them, then frees them.
Result measure (const LilvPlugin* plugin, int count)
{
    benchhost::HostFeatures host (sampleRate, blockSize);
    std::vector<LilvInstance*> instances;
    std::vector<double> furtherMs;
    instances.reserve ((size_t) count);
    furtherMs.reserve ((size_t) count);
    Result result;

    auto create = [&]() -> double
    {
        const auto start = std::chrono::steady_clock::now();
        auto* instance = lilv_plugin_instantiate (plugin, sampleRate, host.list.data());
        const auto ms = millisecondsSince (start);

        if (instance != nullptr)
            instances.push_back (instance);

        return instance != nullptr ? ms : -1.0;
    };

    const auto residentAtStart = residentKb();
    result.firstMs = create();

    if (result.firstMs < 0.0)
        return result;

    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto residentBefore = residentKb();
    result.firstKb = residentBefore - residentAtStart;

    for (int i = 1; i < count; ++i)
    {
        const auto ms = create();

        if (ms < 0.0)
            return result;

        furtherMs.push_back (ms);
    }

    const auto residentCreated = residentKb();

    // Ports stay unconnected: activation is where a plug-in prepares to run,
    // not where it touches them.
    for (auto* instance : instances)
        lilv_instance_activate (instance);

    const auto residentActivated = residentKb();
    const auto further = (double) furtherMs.size();

    result.created = (int) instances.size();

    if (! furtherMs.empty())
    {
        result.furtherMeanMs = std::accumulate (furtherMs.begin(), furtherMs.end(), 0.0) / further;
        std::sort (furtherMs.begin(), furtherMs.end());
        result.furtherMedianMs = furtherMs[furtherMs.size() / 2];
        result.createdKbEach = (residentCreated - residentBefore) / further;
        result.activatedKbEach = (residentActivated - residentBefore) / further;
    }

    for (auto* instance : instances)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    return result;
}

// Runs measure() in a child process, so each plug-in starts from a process
// that has loaded no plug-in library yet.
bool measureInChild (const LilvPlugin* plugin, int count, Result& result)
{
    int channel[2];

    if (pipe (channel) != 0)
        return false;

    std::fflush (nullptr);
    const auto child = fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        close (channel[0]);
        const auto measured = measure (plugin, count);
        const auto written = write (channel[1], &measured, sizeof (measured));
        _exit (written == (ssize_t) sizeof (measured) ? 0 : 1);
    }

    close (channel[1]);
    const auto got = read (channel[0], &result, sizeof (result));
    close (channel[0]);

    int status = 0;
    waitpid (child, &status, 0);
    return got == (ssize_t) sizeof (result) && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string bundle = PLOVERN_LV2_BUNDLE;
    std::string ourUri = PLOVERN_LV2_URI;
    int count = 50;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];

        if (option == "--bundle")
            bundle = argv[i + 1];
        else if (option == "--uri")
            ourUri = argv[i + 1];
        else if (option == "--count")
            count = std::max (2, std::atoi (argv[i + 1]));
        else
        {
            std::fprintf (stderr, "usage: %s [--bundle DIR] [--uri URI] [--count N]\n", argv[0]);
            return 2;
        }
    }

    auto* world = benchhost::loadWorld (bundle);
    const benchhost::HostFeatures host (sampleRate, blockSize);

    std::printf ("\n%d instances each, stereo, %.0f Hz, %d-frame blocks, each plug-in in a fresh process\n", count, sampleRate, blockSize);
    std::printf ("(time: wall clock of lilv_plugin_instantiate; memory: resident set growth from /proc/self/statm,\n"
                 " for the first instance including a second after it, and over the %d further instances divided\n"
                 " by %d, after creating them and after activating them)\n",
                 count - 1,
                 count - 1);
    std::printf ("%-26s %10s %10s %16s %14s %14s %16s\n", "plug-in", "first ms", "first kB", "further ms med", "further mean", "kB each", "kB each, active");

    auto run = [&] (const std::string& name, const std::string& uri) -> bool
    {
        const auto* plugin = benchhost::findPlugin (world, uri);

        if (plugin == nullptr)
        {
            std::printf ("skipped %-26s not installed (%s)\n", name.c_str(), uri.c_str());
            return false;
        }

        const auto whyNot = host.missingFeature (plugin);

        if (! whyNot.empty())
        {
            std::printf ("skipped %-26s %s\n", name.c_str(), whyNot.c_str());
            return false;
        }

        Result result;

        if (! measureInChild (plugin, count, result) || result.created != count)
        {
            std::printf ("skipped %-26s could not create %d instances\n", name.c_str(), count);
            return false;
        }

        std::printf ("%-26s %10.2f %10.0f %16.3f %14.3f %14.1f %16.1f\n",
                     name.c_str(),
                     result.firstMs,
                     result.firstKb,
                     result.furtherMedianMs,
                     result.furtherMeanMs,
                     result.createdKbEach,
                     result.activatedKbEach);
        return true;
    };

    if (! run ("MOXEN Plovern", ourUri))
    {
        std::fprintf (stderr, "our plug-in %s could not be measured from %s\n", ourUri.c_str(), bundle.c_str());
        lilv_world_free (world);
        return 1;
    }

    for (const auto& peer : peers)
        run (peer.name, peer.uri);

    lilv_world_free (world);
    return 0;
}
