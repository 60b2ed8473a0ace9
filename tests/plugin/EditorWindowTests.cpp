// Tests that need real windows run against a private Xvfb server, so they do
// not depend on the machine having a display.

#include "plugin/EditorSnapshot.h"
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
struct WindowGeometry
{
    juce::String name;
    juce::Rectangle<int> bounds;
};

/** Top-level and child windows as xwininfo lists them: "0x... "name": (...)  WxH+X+Y  +AX+AY". */
std::vector<WindowGeometry> listWindows (const editortest::XvfbServer& server)
{
    juce::uint32 exitCode = 0;
    const auto tree = server.run ({ "xwininfo", "-root", "-tree" }, 10000, exitCode);
    std::vector<WindowGeometry> windows;

    for (const auto& line : juce::StringArray::fromLines (tree))
    {
        const auto name = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        const auto tokens = juce::StringArray::fromTokens (line.fromLastOccurrenceOf (")", false, false), " ", {});
        juce::String size, absolute;

        for (const auto& token : tokens)
        {
            if (token.containsChar ('x') && size.isEmpty())
                size = token;
            else if (token.startsWithChar ('+') && size.isNotEmpty())
                absolute = token;
        }

        if (name.isEmpty() || size.isEmpty() || absolute.isEmpty())
            continue;

        const auto width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        const auto height = size.fromFirstOccurrenceOf ("x", false, false).upToFirstOccurrenceOf ("+", false, false).getIntValue();
        const auto x = absolute.substring (1).upToFirstOccurrenceOf ("+", false, false).getIntValue();
        const auto y = absolute.fromLastOccurrenceOf ("+", false, false).getIntValue();
        windows.push_back ({ name, { x, y, width, height } });
    }

    return windows;
}

/** Share of sampled pixels that match the reference closely. */
double similarity (const juce::Image& screen, juce::Point<int> offset, const juce::Image& reference)
{
    int close = 0, total = 0;

    for (int y = 0; y < reference.getHeight(); y += 3)
        for (int x = 0; x < reference.getWidth(); x += 3)
        {
            const auto a = screen.getPixelAt (offset.x + x, offset.y + y);
            const auto b = reference.getPixelAt (x, y);
            const auto distance = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
            close += distance <= 24 ? 1 : 0;
            ++total;
        }

    return (double) close / (double) total;
}
} // namespace

TEST (EditorWindows, MenusUnderAnXServer)
{
    editortest::XvfbServer server;
    ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::uint32 exitCode = 0;
    const auto output = server.run ({ self, "--gtest_filter=DisplayOnly*" }, 120000, exitCode);

    EXPECT_EQ (exitCode, 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ]")) << output;
    EXPECT_FALSE (output.contains ("[  SKIPPED ]")) << "the display-only tests did not see the display\n"
                                                    << output;
    EXPECT_FALSE (output.contains ("0 tests")) << output;
}

TEST (EditorWindows, StandaloneAppShowsTheEditor)
{
    editortest::XvfbServer server;
    ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";

    juce::ChildProcess app;
    ASSERT_TRUE (server.launch (app, { PLOVERN_STANDALONE_BINARY }));

    // Wait for the app's window to be mapped with its editor inside.
    WindowGeometry window;
    for (int attempt = 0; attempt < 100 && window.bounds.isEmpty(); ++attempt)
    {
        juce::Thread::sleep (200);

        for (const auto& candidate : listWindows (server))
            if (candidate.name == "MOXEN Plovern" && candidate.bounds.getWidth() >= 1320 && candidate.bounds.getHeight() >= 640)
                window = candidate;
    }

    ASSERT_FALSE (window.bounds.isEmpty()) << "no editor-sized window appeared";
    // The Standalone wrapper adds a frame, its title bar and its notice bar.
    EXPECT_LE (window.bounds.getWidth(), 1320 + 4);
    EXPECT_LE (window.bounds.getHeight(), 640 + 100);

    juce::Thread::sleep (1500); // let the first paints land
    const auto shotFile = juce::File (PLOVERN_TEST_OUTPUT_DIR).getChildFile ("standalone-screenshot.png");
    ASSERT_TRUE (shotFile.getParentDirectory().createDirectory());
    shotFile.deleteFile();

    juce::uint32 exitCode = 1;
    const auto importOutput = server.run ({ "import", "-window", "root", "png:" + shotFile.getFullPathName() }, 30000, exitCode);
    app.kill();
    ASSERT_EQ (exitCode, 0u) << importOutput;

    const auto screen = juce::ImageFileFormat::loadFrom (shotFile);
    ASSERT_TRUE (screen.isValid());

    // The editor sits at the bottom of the window, inside its frame. Find the
    // offset at which the screen matches a headless rendering of a fresh instance.
    VarlinProcessor processor;
    const auto reference = renderEditorSnapshot (processor, 1.0f);
    auto best = 0.0;
    juce::Point<int> editorOrigin;

    for (int dy = 0; dy <= 4; ++dy)
        for (int dx = 0; dx <= window.bounds.getWidth() - 1320; ++dx)
        {
            const juce::Point<int> origin (window.bounds.getX() + dx, window.bounds.getBottom() - 640 - dy);
            const auto match = similarity (screen, origin, reference);

            if (match > best)
            {
                best = match;
                editorOrigin = origin;
            }
        }

    EXPECT_GT (best, 0.9) << "the window does not show the editor";

    const auto editorShot = screen.getClippedImage ({ editorOrigin.x, editorOrigin.y, 1320, 640 });
    std::set<juce::uint32> colours;

    for (int y = 0; y < editorShot.getHeight(); y += 2)
        for (int x = 0; x < editorShot.getWidth(); x += 2)
            colours.insert (editorShot.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 1000u) << "the editor area is blank";
}
