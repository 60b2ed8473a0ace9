// Runs our LV2 build and any installed single-stage LV2 compressors on the same
// stereo programme (48 kHz) at host blocks of 16 to 2048 frames, round-robin in
// turns of about a second of audio, and reports the CPU time per stereo frame
// of each at each block size and our time as a fraction of theirs.
//
//   plovern_lv2_bench [--bundle DIR] [--uri URI] [--rounds N] [--seconds S]
//                     [--blocks 16,32,...] [--callgrind]
//
// With --callgrind, run under `valgrind --tool=callgrind --instr-atstart=no
// --collect-atstart=no`: each plug-in's pass at each block size is then counted
// alone, inside its run calls only (one dump per pass, labelled "plug-in|block
// size|frames"), with nothing timed; the warm-up passes, the host's copies and
// its set-up are left out.
// bench/lv2/callgrind_table.py runs that and prints instructions per frame.
//
// Peers that are not installed are skipped. Mono peers run as two instances,
// one per channel, so every figure is for a stereo signal.

#include "LilvHost.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// The instances are prepared for the largest block; each pass runs one size.
constexpr int largestBlockSize = 2048;
const std::vector<int> defaultBlockSizes { 16, 32, 64, 128, 512, 2048 };

struct Peer
{
    const char* name;
    const char* uri;
};

// The name is used for the printed lines only; the URI is what finds the plug-in.
const Peer peers[] = {
    { "x42 darc (stereo)", "http://gareus.org/oss/lv2/darc#stereo" },
    { "LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo" },
    { "Calf Compressor", "http://calf.sourceforge.net/plugins/Compressor" },
    { "ZamComp (x2, mono)", "urn:zamaudio:ZamComp" },
    { "ZamCompX2", "urn:zamaudio:ZamCompX2" },
};

using benchhost::HostFeatures;
using benchhost::UridMap;

//==============================================================================
// One plug-in (or two mono instances of it) wired to stereo buffers.
class Runner
{
public:
    std::string name;
    std::map<int, std::vector<double>> nsPerFrame; // by block size

    // `settings`: control ports, by symbol, set away from their defaults.
    static std::unique_ptr<Runner> create (LilvWorld* world, const LilvPlugin* plugin, HostFeatures& host, std::string name, std::string& whyNot, const std::map<std::string, float>& settings = {})
    {
        auto runner = std::unique_ptr<Runner> (new Runner());
        runner->name = std::move (name);

        whyNot = host.missingFeature (plugin);

        if (! whyNot.empty())
            return nullptr;

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (numPorts, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        int numAudioIn = 0;
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            if (lilv_port_is_a (plugin, port, audioClass) && lilv_port_is_a (plugin, port, inputClass))
                ++numAudioIn;
        }

        const auto numInstances = numAudioIn == 1 ? 2 : 1;
        runner->controls.resize (numPorts * (size_t) numInstances);
        runner->atoms.resize (numPorts * (size_t) numInstances);

        for (int n = 0; n < numInstances; ++n)
        {
            auto* instance = lilv_plugin_instantiate (plugin, sampleRate, host.list.data());

            if (instance == nullptr)
            {
                whyNot = "could not be instantiated";
                break;
            }

            runner->instances.push_back (instance);
            int audioIn = n, audioOut = n;

            for (uint32_t p = 0; p < numPorts; ++p)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, p);
                const auto isInput = lilv_port_is_a (plugin, port, inputClass);
                void* location = nullptr;

                if (lilv_port_is_a (plugin, port, audioClass))
                {
                    auto& index = isInput ? audioIn : audioOut;
                    auto& buffers = isInput ? runner->in : runner->out;
                    location = index < 2 ? buffers[index].data() : runner->spare.data();
                    ++index;
                }
                else if (lilv_port_is_a (plugin, port, controlClass))
                {
                    auto& value = runner->controls[(size_t) n * numPorts + p];
                    value = std::isfinite (defaults[p]) ? defaults[p] : 0.0f;
                    const auto setting = settings.find (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));

                    if (setting != settings.end())
                        value = setting->second;

                    location = &value;
                }
                else if (lilv_port_is_a (plugin, port, atomClass))
                {
                    auto& atom = runner->atoms[(size_t) n * numPorts + p];
                    atom.isInput = isInput;
                    location = atom.buffer.data();
                    runner->atomPorts.push_back (&atom);
                }
                else
                {
                    location = runner->spare.data(); // CV and anything else: silence
                }

                lilv_instance_connect_port (instance, p, location);
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (inputClass);
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);

        if (runner->instances.size() != (size_t) numInstances)
            return nullptr;

        runner->chunkType = UridMap::map (&host.urids, LV2_ATOM__Chunk);
        runner->sequenceType = UridMap::map (&host.urids, LV2_ATOM__Sequence);

        for (auto* instance : runner->instances)
            lilv_instance_activate (instance);

        return runner;
    }

    ~Runner()
    {
        for (auto* instance : instances)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    // CPU time of this thread, in ns, for the programme's whole blocks of
    // `blockSize` from frame `first` on, `numFrames` frames at most. With
    // `counting`, callgrind collects inside the plug-ins' run calls only.
    double run (const std::vector<float>& left, const std::vector<float>& right, int first, int numFrames, int blockSize, bool counting = false)
    {
        timespec start {}, end {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &start);

        for (int done = first; done + blockSize <= first + numFrames && done + blockSize <= (int) left.size(); done += blockSize)
        {
            std::memcpy (in[0].data(), left.data() + done, sizeof (float) * (size_t) blockSize);
            std::memcpy (in[1].data(), right.data() + done, sizeof (float) * (size_t) blockSize);
            prepareAtoms();

            if (counting)
                CALLGRIND_TOGGLE_COLLECT;

            for (auto* instance : instances)
                lilv_instance_run (instance, (uint32_t) blockSize);

            if (counting)
                CALLGRIND_TOGGLE_COLLECT;

            checksum += out[0][blockSize / 2] + out[1][blockSize - 1];
        }

        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &end);
        return 1.0e9 * (double) (end.tv_sec - start.tv_sec) + (double) (end.tv_nsec - start.tv_nsec);
    }

    double checksum = 0.0;

private:
    struct AtomPort
    {
        bool isInput = true;
        // 8192 bytes, held as 64-bit words because atoms must be aligned to 8 bytes.
        std::vector<uint64_t> buffer = std::vector<uint64_t> (8192 / 8);
    };

    // Has to run before each block, because a plug-in replaces the header of an output port with
    // the size and type of what it wrote.
    void prepareAtoms()
    {
        for (auto* port : atomPorts)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (port->buffer.data());

            if (port->isInput)
            {
                // The size leaves out the atom header. A sequence of just its body holds no
                // events, so the plug-ins receive an empty input.
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = sequenceType;
                sequence->body.unit = 0;
                sequence->body.pad = 0;
            }
            else
            {
                // For an output the size tells the plug-in how much room it has: 8192 bytes less
                // the 8 of the header, 8184.
                sequence->atom.size = (uint32_t) (port->buffer.size() * 8 - sizeof (LV2_Atom));
                sequence->atom.type = chunkType;
            }
        }
    }

    std::vector<LilvInstance*> instances;
    std::vector<float> in[2] { std::vector<float> (largestBlockSize), std::vector<float> (largestBlockSize) };
    std::vector<float> out[2] { std::vector<float> (largestBlockSize), std::vector<float> (largestBlockSize) };
    std::vector<float> spare = std::vector<float> (largestBlockSize);
    std::vector<float> controls;
    std::vector<AtomPort> atoms;
    std::vector<AtomPort*> atomPorts;
    LV2_URID chunkType = 0, sequenceType = 0;
};

// A minute of programme-like stereo: two tones and noise in bursts, peaking near -3 dBFS.
void makeProgramme (double seconds, std::vector<float>& left, std::vector<float>& right)
{
    const auto numFrames = (size_t) (seconds * sampleRate);
    left.resize (numFrames);
    right.resize (numFrames);
    // A fixed seed makes the programme the same on every run.
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const auto twoPi = 6.283185307179586;

    for (size_t i = 0; i < numFrames; ++i)
    {
        const auto t = (double) i / sampleRate;
        // Each half second has 0.3 s at full level and 0.2 s at 0.15, so that a compressor at work
        // has to attack and release over and over.
        const auto envelope = std::fmod (t, 0.5) < 0.3 ? 1.0 : 0.15;
        const auto tones = 0.45 * std::sin (twoPi * 110.0 * t) + 0.2 * std::sin (twoPi * 1250.0 * t);
        // The noise is added outside the envelope and keeps its level between the bursts. The left
        // channel stays within 0.70 and the right, with its tones at 0.8, within 0.57.
        left[i] = (float) (envelope * tones) + noise (random);
        right[i] = (float) (envelope * 0.8 * tones) + noise (random);
    }
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    // Needs at least one value. With an even count it takes the upper of the two middle ones:
    // index 2 of 4.
    return values[values.size() / 2];
}

std::vector<int> parseBlockSizes (const std::string& list)
{
    std::vector<int> sizes;
    size_t start = 0;

    while (start < list.size())
    {
        auto end = list.find (',', start);
        end = end == std::string::npos ? list.size() : end;
        const auto size = std::atoi (list.substr (start, end - start).c_str());

        if (size >= 1 && size <= largestBlockSize)
            sizes.push_back (size);

        start = end + 1;
    }

    return sizes;
}
} // namespace

int main (int argc, char** argv)
{
    std::string bundle = PLOVERN_LV2_BUNDLE;
    std::string ourUri = PLOVERN_LV2_URI;
    int rounds = 9;
    double seconds = 30.0;
    auto blockSizes = defaultBlockSizes;
    auto counting = false;
    auto secondsGiven = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const auto hasValue = i + 1 < argc;

        if (option == "--callgrind")
            counting = true;
        else if (option == "--bundle" && hasValue)
            bundle = argv[++i];
        else if (option == "--uri" && hasValue)
            ourUri = argv[++i];
        else if (option == "--rounds" && hasValue)
            rounds = std::max (1, std::atoi (argv[++i]));
        else if (option == "--seconds" && hasValue)
        {
            seconds = std::max (1.0, std::atof (argv[++i]));
            secondsGiven = true;
        }
        else if (option == "--blocks" && hasValue)
            blockSizes = parseBlockSizes (argv[++i]);
        else
        {
            std::fprintf (stderr, "usage: %s [--bundle DIR] [--uri URI] [--rounds N] [--seconds S] [--blocks 16,32,...] [--callgrind]\n", argv[0]);
            return 2;
        }
    }

    if (blockSizes.empty())
    {
        std::fprintf (stderr, "--blocks: sizes from 1 to %d, separated by commas\n", largestBlockSize);
        return 2;
    }

    // Counted instructions do not drift: one short pass each is enough.
    if (counting && ! secondsGiven)
        seconds = 2.0;

    auto* world = benchhost::loadWorld (bundle);
    HostFeatures host (sampleRate, largestBlockSize);
    std::vector<std::unique_ptr<Runner>> runners;

    auto add = [&] (const std::string& name, const std::string& uri, const std::map<std::string, float>& settings = {}) -> bool
    {
        const auto* plugin = benchhost::findPlugin (world, uri);

        if (plugin == nullptr)
        {
            std::printf ("skipped %-24s not installed (%s)\n", name.c_str(), uri.c_str());
            return false;
        }

        std::string whyNot;
        auto runner = Runner::create (world, plugin, host, name, whyNot, settings);

        if (runner == nullptr)
        {
            std::printf ("skipped %-24s %s\n", name.c_str(), whyNot.c_str());
            return false;
        }

        runners.push_back (std::move (runner));
        return true;
    };

    if (! add ("MOXEN Plovern (defaults)", ourUri))
    {
        std::fprintf (stderr, "our plug-in %s was not found in %s\n", ourUri.c_str(), bundle.c_str());
        lilv_world_free (world);
        return 1;
    }

    // The saturation oversampled: what High costs beside the same peers.
    add ("MOXEN Plovern (High quality)", ourUri, { { "quality", 1.0f } });

    for (const auto& peer : peers)
        add (peer.name, peer.uri);

    std::vector<float> left, right;
    makeProgramme (seconds, left, right);
    const auto numFrames = (int) left.size();

    if (counting)
    {
        // Each pass alone between zeroed counters and a dump: the warm-up pass
        // before it (caches, lazy initialisation) runs uninstrumented.
        for (const auto blockSize : blockSizes)
        {
            const auto framesRun = numFrames / blockSize * blockSize;

            for (auto& runner : runners)
            {
                runner->run (left, right, 0, numFrames, blockSize);
                const auto label = runner->name + "|" + std::to_string (blockSize) + "|" + std::to_string (framesRun);
                CALLGRIND_START_INSTRUMENTATION;
                CALLGRIND_ZERO_STATS;
                runner->run (left, right, 0, numFrames, blockSize, true);
                CALLGRIND_DUMP_STATS_AT (label.c_str());
                CALLGRIND_STOP_INSTRUMENTATION;
            }
        }

        if (RUNNING_ON_VALGRIND == 0)
            std::printf ("--callgrind counts nothing outside valgrind: see bench/lv2/callgrind_table.py\n");

        runners.clear();
        lilv_world_free (world);
        return 0;
    }

    for (const auto blockSize : blockSizes)
    {
        const auto framesRun = numFrames / blockSize * blockSize;

        for (auto& runner : runners) // warm-up: caches, page faults, lazy initialisation
            runner->run (left, right, 0, numFrames, blockSize);

        // Each round passes the whole programme through every plug-in, taking
        // turns of about a second of audio each, so that all of them meet the
        // machine in the same state: on a shared host the speed drifts over seconds.
        const auto turnFrames = std::max (blockSize, (int) sampleRate / blockSize * blockSize);

        for (int round = 0; round < rounds; ++round)
        {
            std::vector<double> ns (runners.size());

            for (int first = 0; first < framesRun; first += turnFrames)
                for (size_t r = 0; r < runners.size(); ++r)
                    ns[r] += runners[r]->run (left, right, first, turnFrames, blockSize);

            for (size_t r = 0; r < runners.size(); ++r)
                runners[r]->nsPerFrame[blockSize].push_back (ns[r] / framesRun);
        }
    }

    std::printf ("\n%.0f s stereo at %.0f Hz, median of %d rounds (thread CPU time)\n", seconds, sampleRate, rounds);
    std::printf ("\nns per stereo frame, by block size (frames)\n%-26s", "plug-in");

    for (const auto blockSize : blockSizes)
        std::printf (" %7d", blockSize);

    for (const auto& runner : runners)
    {
        std::printf ("\n%-26s", runner->name.c_str());

        for (const auto blockSize : blockSizes)
            std::printf (" %7.1f", median (runner->nsPerFrame[blockSize]));
    }

    std::printf ("\n\nours / theirs (time), by block size (frames)\n%-26s", "plug-in");

    for (const auto blockSize : blockSizes)
        std::printf (" %7d", blockSize);

    for (const auto& runner : runners)
    {
        std::printf ("\n%-26s", runner->name.c_str());

        for (const auto blockSize : blockSizes)
            std::printf (" %7.2f", median (runners.front()->nsPerFrame[blockSize]) / median (runner->nsPerFrame[blockSize]));
    }

    std::printf ("\n");
    runners.clear();
    lilv_world_free (world);
    return 0;
}
