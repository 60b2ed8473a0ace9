// The built LV2 bundle in two hosts that are programs of their own, GStreamer's
// lv2 element and ffmpeg's lv2 filter: each renders a file with some controls
// set, and must give what `plovern render` gives for the same file and settings.

#include "formats/lv2/Lv2Ports.h"
#include "tools/CliFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using clitest::shellQuoted;

constexpr double sampleRate = 48000.0;

struct Run
{
    int exitCode = -1;
    std::string output; // standard output and error together
};

Run run (const std::string& commandLine)
{
    Run result;
    auto* pipe = ::popen ((commandLine + " 2>&1 </dev/null").c_str(), "r");

    if (pipe == nullptr)
        return result;

    char chunk[4096];

    while (const auto got = std::fread (chunk, 1, sizeof (chunk), pipe))
        result.output.append (chunk, got);

    const auto status = ::pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

bool installed (const std::string& program)
{
    return run ("command -v " + shellQuoted (program)).exitCode == 0;
}

/** One control as each host takes it: plovern's text, GStreamer's (a choice by
    its label, or a number that is no label for its position) and the port's value. */
struct Control
{
    const char* symbol;
    const char* plovernText;
    const char* gstText;
    float portValue;
};

struct Render
{
    const char* name;
    const char* pluginUri;
    const char* pluginName;
    int channels;
    std::vector<Control> controls;
};

// Both stages working, in different routings and modes, with a partial mix.
const Render renders[] {
    { "stereo", lv2ports::stereoUri, "MOXEN Plovern", 2, { { "fet_input", "24", "24", 24.0f }, { "fet_ratio", "12", "12", 2.0f }, { "fet_release", "400", "400", 400.0f }, { "opto_peak", "60", "60", 60.0f }, { "routing", "PARALLEL", "PARALLEL", 2.0f }, { "mix", "80", "80", 80.0f } } },
    { "mono", lv2ports::monoUri, "MOXEN Plovern Mono", 1, { { "fet_input", "18", "18", 18.0f }, { "opto_mode", "Limit", "Limit", 1.0f }, { "opto_peak", "70", "70", 70.0f }, { "routing", "#1", "1", 1.0f }, { "output", "-3", "-3", -3.0f } } },
};

// Names the case in gtest's messages.
[[maybe_unused]] void PrintTo (const Render& render, std::ostream* out)
{
    *out << render.name;
}

std::string gstProperty (const std::string& symbol)
{
    auto name = symbol;
    std::replace (name.begin(), name.end(), '_', '-');
    return name;
}

std::string number (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", (double) value);
    return text;
}

/** A folder with an LV2 path of our bundle alone (and the installed LV2
    vocabularies), the input file, plovern's rendering of it, and the hosts'. */
class ExternalHost : public ::testing::TestWithParam<Render>
{
protected:
    void SetUp() override
    {
        const auto& render = GetParam();
        folder = clitest::freshFolder (juce::String ("external-host-") + render.name + "-" + juce::String (::getpid()));
        const fs::path lv2Path = clitest::path (folder.getChildFile ("lv2"));
        fs::create_directories (lv2Path);
        fs::create_directory_symlink (PLOVERN_LV2_BUNDLE, lv2Path / lv2ports::bundleName);

        for (const auto& entry : fs::directory_iterator ("/usr/lib/lv2"))
        {
            std::ifstream manifest (entry.path() / "manifest.ttl");
            const std::string text ((std::istreambuf_iterator<char> (manifest)), {});

            if (! text.empty() && text.find ("lv2:binary") == std::string::npos)
                fs::create_directory_symlink (entry.path(), lv2Path / entry.path().filename());
        }

        // The hosts' own registry and caches stay in the folder, apart from the user's.
        environment = "env LV2_PATH=" + shellQuoted (lv2Path.string()) + " GST_REGISTRY=" + shellQuoted (clitest::path (folder.getChildFile ("gst-registry.bin"))) + " ";

        input = folder.getChildFile ("in.wav");
        clitest::writeAudio (input, clitest::makeTestSignal (render.channels, sampleRate, 3.0), sampleRate);

        std::vector<std::string> args { "render", clitest::path (input), "-o", clitest::path (folder.getChildFile ("plovern.wav")), "--bits", "32f", "--quiet" };

        for (const auto& control : render.controls)
        {
            args.push_back ("--set");
            args.push_back (std::string (control.symbol) + "=" + control.plovernText);
        }

        const auto rendered = clitest::runCli (args);
        ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
        expected = clitest::readAudio (folder.getChildFile ("plovern.wav"));
    }

    // A failed case keeps its files to look at.
    void TearDown() override
    {
        if (! HasFailure())
            folder.deleteRecursively();
    }

    // The host's output against plovern's: same length and channels, equal to within float rounding.
    void expectSameAsPlovern (const juce::File& output, const std::string& log)
    {
        ASSERT_TRUE (output.existsAsFile()) << log;
        double rate = 0.0;
        const auto actual = clitest::readAudio (output, &rate);
        EXPECT_EQ (rate, sampleRate);
        ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels()) << log;
        ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << log;

        float largestDifference = 0.0f, loudest = 0.0f;
        int firstDifferent = -1;

        for (int c = 0; c < actual.getNumChannels(); ++c)
        {
            for (int i = 0; i < actual.getNumSamples(); ++i)
            {
                const auto difference = std::abs (actual.getSample (c, i) - expected.getSample (c, i));

                if (difference > 1.0e-6f && firstDifferent < 0)
                    firstDifferent = i;

                largestDifference = std::max (largestDifference, difference);
                loudest = std::max (loudest, std::abs (expected.getSample (c, i)));
            }
        }

        EXPECT_LE (largestDifference, 1.0e-6f) << "first at sample " << firstDifferent;
        EXPECT_GT (loudest, 0.1f) << "the comparison needs a signal";
    }

    juce::File folder, input;
    std::string environment;
    juce::AudioBuffer<float> expected;
};

TEST_P (ExternalHost, GStreamerPipelineGivesWhatPlovernRenders)
{
    if (! installed ("gst-launch-1.0") || ! installed ("gst-inspect-1.0"))
        GTEST_SKIP() << "GStreamer's command-line tools are not installed (Debian package gstreamer1.0-tools)";

    if (run (environment + "gst-inspect-1.0 lv2").exitCode != 0)
        GTEST_SKIP() << "GStreamer's lv2 plug-in is not installed (Debian package gstreamer1.0-plugins-bad)";

    // The lv2 plug-in lists each element as "  <element>: <the plug-in's name>".
    const auto listed = run (environment + "gst-inspect-1.0 lv2").output;
    const auto suffix = std::string (": ") + GetParam().pluginName + "\n";
    const auto at = listed.find (suffix);
    ASSERT_NE (at, std::string::npos) << "GStreamer does not offer " << GetParam().pluginName << ":\n"
                                      << listed;
    const auto lineStart = listed.rfind ('\n', at) + 1;
    const auto element = juce::String (listed.substr (lineStart, at - lineStart)).trim().toStdString();

    // GStreamer's lv2 bridge starts every switch off, whatever the port's
    // default, so a pipeline switches the plug-in and both stages on.
    std::string properties = " enabled=true fet-on=true opto-on=true";

    for (const auto& control : GetParam().controls)
        properties += " " + gstProperty (control.symbol) + "=" + control.gstText;

    const auto output = folder.getChildFile ("gstreamer.wav");
    const auto pipeline = environment + "gst-launch-1.0 -q filesrc location=" + shellQuoted (clitest::path (input))
                          + " ! wavparse ! audioconvert ! " + element + properties
                          + " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="
                          + shellQuoted (clitest::path (output));
    const auto launched = run (pipeline);
    ASSERT_EQ (launched.exitCode, 0) << pipeline << "\n"
                                     << launched.output;
    expectSameAsPlovern (output, pipeline + "\n" + launched.output);
}

TEST_P (ExternalHost, FfmpegFilterGivesWhatPlovernRenders)
{
    if (! installed ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";

    if (run ("ffmpeg -hide_banner -h filter=lv2").output.find ("lv2 AVOptions") == std::string::npos)
        GTEST_SKIP() << "this ffmpeg has no lv2 filter";

    std::string controls;

    for (const auto& control : GetParam().controls)
        controls += (controls.empty() ? "" : "|") + std::string (control.symbol) + "=" + number (control.portValue);

    // A ':' separates the filter's options, so the URI's is escaped, twice: once
    // for the filter graph and once for the option.
    std::string uri;

    for (const auto c : std::string (GetParam().pluginUri))
        uri += c == ':' ? std::string ("\\\\:") : std::string (1, c);

    const auto output = folder.getChildFile ("ffmpeg.wav");
    const auto command = environment + "ffmpeg -hide_banner -nostdin -loglevel error -y -i " + shellQuoted (clitest::path (input))
                         + " -af " + shellQuoted ("lv2=p=" + uri + ":c=" + controls)
                         + " -c:a pcm_f32le " + shellQuoted (clitest::path (output));
    const auto filtered = run (command);
    ASSERT_EQ (filtered.exitCode, 0) << command << "\n"
                                     << filtered.output;
    expectSameAsPlovern (output, command + "\n" + filtered.output);
}

INSTANTIATE_TEST_SUITE_P (Plugins, ExternalHost, ::testing::ValuesIn (renders), [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
