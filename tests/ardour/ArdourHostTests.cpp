// The built plug-ins in Ardour 7, headless: ardour7-lua builds a session (a
// bounced test signal into the plug-in, a factory preset loaded, then a few
// parameters set), saves it, reopens it, reads the plug-in's parameters back and
// bounces the track through it: the sound must be what `plovern render` gives for
// the same signal and settings.

#include "tools/CliFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using clitest::shellQuoted;

struct Finished
{
    int exitCode = -1;
    std::string output; // standard output and error together
};

Finished run (const std::string& commandLine)
{
    Finished result;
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

/** One parameter as Ardour takes it (by the name it shows, in the plug-in's
    host units: plain for LV2, normalised for VST3) and as `plovern --set` does. */
struct Setting
{
    const char* name;
    const char* ardourValue;
    const char* plovernSetting;
    double expectedInArdour; // what the reopened session reads back
};

struct Case
{
    const char* name;
    const char* pluginType;
    const char* pluginId;
    int channels;
    const char* ardourPreset;
    const char* plovernPreset;
    std::vector<Setting> settings;
};

const Case cases[] {
    { "vst3", "VST3", "MOXEN Plovern", 2, "Bass: Bass Limiter", "Bass Limiter", { { "FET Input", "0.5", "fet_input=18", 0.5 }, { "Mix", "0.7", "mix=70", 0.7 }, { "Routing", "1", "routing=PARALLEL", 1.0 } } },
    { "lv2_stereo", "LV2", "https://moxen.audio/plugins/plovern", 2, "Bass: Bass Limiter", "Bass Limiter", { { "FET Input", "12", "fet_input=12", 12.0 }, { "Mix", "70", "mix=70", 70.0 }, { "Routing", "2", "routing=PARALLEL", 2.0 } } },
    { "lv2_mono", "LV2", "https://moxen.audio/plugins/plovern#mono", 1, "Vocals: Lead Vocal Classic", "Lead Vocal Classic", { { "FET Ratio", "1", "fet_ratio=8", 1.0 }, { "Opto Mode", "1", "opto_mode=Limit", 1.0 }, { "Output", "-3", "output=-3", -3.0 } } },
};

[[maybe_unused]] void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.name;
}

/** A parameter as the reopened session describes it. */
struct Described
{
    double value = 0.0;
    bool enumeration = false;
    int steps = 0; // 0 when continuous
    std::string labels; // "label=value;..." sorted by label
};

std::map<std::string, Described> parseDescription (const std::string& output)
{
    std::map<std::string, Described> parameters;
    std::istringstream lines (output);
    std::string line;

    while (std::getline (lines, line))
    {
        if (line.rfind ("param\t", 0) != 0)
            continue;

        std::vector<std::string> fields;
        std::istringstream split (line);

        for (std::string field; std::getline (split, field, '\t');)
            fields.push_back (field);

        fields.resize (6);
        parameters[fields[1]] = { std::atof (fields[2].c_str()), fields[3] == "true", std::atoi (fields[4].c_str()), fields[5] };
    }

    return parameters;
}

/** The "saved<TAB>name<TAB>value" lines: each parameter as the session saved it. */
std::map<std::string, double> savedValuesIn (const std::string& output)
{
    std::map<std::string, double> values;
    std::istringstream lines (output);

    for (std::string line; std::getline (lines, line);)
    {
        const auto nameEnd = line.find ('\t', 6);

        if (line.rfind ("saved\t", 0) == 0 && nameEnd != std::string::npos)
            values[line.substr (6, nameEnd - 6)] = std::atof (line.c_str() + nameEnd + 1);
    }

    return values;
}

/** The paths of the "<tag><TAB>path" lines, in order. */
std::vector<std::string> filesIn (const std::string& output, const std::string& tag)
{
    std::vector<std::string> files;
    std::istringstream lines (output);

    for (std::string line; std::getline (lines, line);)
        if (line.rfind (tag + "\t", 0) == 0)
            files.push_back (line.substr (tag.size() + 1));

    return files;
}

/** One file a channel, as one buffer; empty when a file is not mono. */
juce::AudioBuffer<float> readChannels (const std::vector<std::string>& files, double& rate)
{
    juce::AudioBuffer<float> channels;

    for (size_t channel = 0; channel < files.size(); ++channel)
    {
        const auto file = clitest::readAudio (juce::File (files[channel]), &rate);

        if (file.getNumChannels() != 1)
            return {};

        if (channel == 0)
            channels.setSize ((int) files.size(), file.getNumSamples());

        channels.copyFrom ((int) channel, 0, file, 0, 0, std::min (file.getNumSamples(), channels.getNumSamples()));
    }

    return channels;
}

/** A scratch folder holding the session, Ardour's configuration and caches
    (apart from the user's), plug-in paths with our bundles alone, and the files. */
class ArdourSession : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (! installed ("ardour7-lua"))
            GTEST_SKIP() << "Ardour 7 is not installed (Debian package ardour)";

        folder = clitest::freshFolder (juce::String ("ardour-") + GetParam().name + "-" + juce::String (::getpid()));
        const fs::path root = clitest::path (folder);
        fs::create_directories (root / "lv2");
        fs::create_directories (root / "vst3");
        fs::create_directories (root / "config/ardour7/scripts");
        fs::create_directory_symlink (PLOVERN_LV2_BUNDLE, root / "lv2/plovern.lv2");
        const auto vst3Bundle = fs::path (PLOVERN_VST3_BINARY).parent_path().parent_path().parent_path();
        fs::create_directory_symlink (vst3Bundle, root / "vst3" / vst3Bundle.filename());
        fs::copy_file (fs::path (PLOVERN_ARDOUR_SCRIPTS) / "plovern-test-signal.lua", root / "config/ardour7/scripts/plovern-test-signal.lua");

        environment = "env XDG_CONFIG_HOME=" + shellQuoted ((root / "config").string())
                      + " XDG_CACHE_HOME=" + shellQuoted ((root / "cache").string())
                      + " LV2_PATH=" + shellQuoted ((root / "lv2").string())
                      + " VST3_PATH=" + shellQuoted ((root / "vst3").string()) + " ";
        session = (root / "session").string();

        // Ardour's session tools read VST3 plug-ins from its scan cache only; its
        // scanner writes the cache entry, as Ardour's plug-in manager does.
        const auto scanned = run (environment + "LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "
                                  + shellQuoted ((root / "vst3" / vst3Bundle.filename()).string()));
        ASSERT_EQ (scanned.exitCode, 0) << scanned.output;

        // Ardour must start here at all; on a machine where it cannot, skip.
        const auto started = run (environment + "ardour7-lua " + shellQuoted (std::string (PLOVERN_ARDOUR_SCRIPTS) + "/plovern-session.lua") + " none");

        if (started.output.find ("unknown mode none") == std::string::npos)
            GTEST_SKIP() << "Ardour cannot start on this machine:\n"
                         << started.output;
    }

    void TearDown() override
    {
        if (! HasFailure() && folder.exists())
            folder.deleteRecursively();
    }

    Finished lua (const std::string& arguments)
    {
        return run (environment + "timeout 60 stdbuf -oL ardour7-lua " + shellQuoted (std::string (PLOVERN_ARDOUR_SCRIPTS) + "/plovern-session.lua") + " " + arguments);
    }

    juce::File folder;
    std::string environment, session;
};

TEST_P (ArdourSession, SavedAndReopenedSessionSoundsAsPlovernRenders)
{
    const auto& c = GetParam();
    std::string arguments = "build " + shellQuoted (session) + " " + c.pluginType + " " + shellQuoted (c.pluginId) + " "
                            + std::to_string (c.channels) + " " + shellQuoted (c.ardourPreset);

    for (const auto& setting : c.settings)
        arguments += " " + shellQuoted (std::string (setting.name) + "=" + setting.ardourValue);

    const auto built = lua (arguments);
    ASSERT_EQ (built.exitCode, 0) << built.output;
    const auto sources = filesIn (built.output, "source");
    ASSERT_EQ ((int) sources.size(), c.channels) << built.output;

    // The reopened session keeps the settings.
    const auto described = lua ("describe " + shellQuoted (session) + " " + std::to_string (c.channels));
    ASSERT_EQ (described.exitCode, 0) << described.output;
    const auto parameters = parseDescription (described.output);

    for (const auto& setting : c.settings)
    {
        ASSERT_EQ (parameters.count (setting.name), 1u) << setting.name << "\n"
                                                        << described.output;
        EXPECT_NEAR (parameters.at (setting.name).value, setting.expectedInArdour, 1.0e-6) << setting.name;
    }

    // Every parameter shows as it was saved: the preset's values the settings
    // left alone too. (The VST3's reopened session once showed the factory
    // program's values, while the plug-in played the saved ones.)
    const auto saved = savedValuesIn (built.output);
    EXPECT_EQ (saved.size(), parameters.size()) << built.output;

    for (const auto& [name, value] : saved)
    {
        ASSERT_EQ (parameters.count (name), 1u) << name;
        EXPECT_NEAR (parameters.at (name).value, value, 1.0e-6) << name << " as reopened";
    }

    // Ardour offers the choices as menus of their names. Ardour 7.3 keeps no
    // enumeration flag and no value names for VST3 parameters (its Lua API has no
    // text of a VST3 value either): there, each choice has one step per name.
    const std::map<std::string, std::pair<int, std::string>> lists {
        { "FET Ratio", { 5, "12=2.0;20=3.0;4=0.0;8=1.0;ALL=4.0" } },
        { "Opto Mode", { 2, "Compress=0.0;Limit=1.0" } },
        { "Routing", { 3, "FET > OPTO=0.0;OPTO > FET=1.0;PARALLEL=2.0" } },
    };
    const auto isLv2 = std::string (c.pluginType) == "LV2";

    for (const auto& [name, list] : lists)
    {
        ASSERT_EQ (parameters.count (name), 1u) << name;
        const auto& parameter = parameters.at (name);

        if (isLv2)
        {
            EXPECT_TRUE (parameter.enumeration) << name << " is no enumeration in Ardour";
            EXPECT_EQ (parameter.labels, list.second) << name;
        }
        else
        {
            EXPECT_EQ (parameter.steps, list.first) << name;
        }
    }

    // The reopened track, bounced through the plug-in, against plovern's render
    // of the same signal. (The bounce runs offline in the session's own thread;
    // ardour7-export, which renders through the running engine, now and then
    // wrote a damaged file and crashed as it quit, with either plug-in format.)
    double rate = 0.0, processedRate = 0.0;
    const auto input = readChannels (sources, rate);
    const auto processedFiles = filesIn (described.output, "processed");
    ASSERT_EQ ((int) processedFiles.size(), c.channels) << described.output;
    const auto actual = readChannels (processedFiles, processedRate);
    ASSERT_EQ (input.getNumChannels(), c.channels);
    ASSERT_EQ (actual.getNumChannels(), c.channels);
    EXPECT_EQ (processedRate, rate);

    const auto inputFile = folder.getChildFile ("in.wav");
    const auto rendered = folder.getChildFile ("plovern.wav");
    clitest::writeAudio (inputFile, input, rate);
    std::vector<std::string> args { "render", clitest::path (inputFile), "-o", clitest::path (rendered), "--bits", "32f", "--quiet", "--preset", c.plovernPreset };

    for (const auto& setting : c.settings)
    {
        args.push_back ("--set");
        args.push_back (setting.plovernSetting);
    }

    const auto render = clitest::runCli (args);
    ASSERT_EQ (render.exitCode, 0) << render.err;
    const auto expected = clitest::readAudio (rendered);
    ASSERT_EQ (expected.getNumChannels(), c.channels);
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    float largestDifference = 0.0f, loudest = 0.0f;
    int firstDifferent = -1;

    for (int channel = 0; channel < c.channels; ++channel)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto want = expected.getSample (channel, i);
            const auto difference = std::abs (actual.getSample (channel, i) - want);

            if (difference > 1.0e-6f && (firstDifferent < 0 || i < firstDifferent))
                firstDifferent = i;

            largestDifference = std::max (largestDifference, difference);
            loudest = std::max (loudest, std::abs (want));
        }

    std::printf ("%s: largest difference from plovern's render %g\n", c.name, (double) largestDifference);
    EXPECT_LE (largestDifference, 1.0e-6f) << "first at sample " << firstDifferent;
    EXPECT_GT (loudest, 0.1f) << "the comparison needs a signal";
}

INSTANTIATE_TEST_SUITE_P (Plugins, ArdourSession, ::testing::ValuesIn (cases), [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
