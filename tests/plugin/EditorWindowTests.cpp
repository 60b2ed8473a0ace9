// Tests that need real windows run against a private Xvfb server, so they do
// not depend on the machine having a display.

#include "plugin/EditorTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "tools/plovern/EditorSnapshot.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
/** Takes a picture of the whole screen of the server. */
juce::Image screenshot (const editortest::XvfbServer& server, const juce::File& file)
{
    file.deleteFile();
    juce::uint32 exitCode = 1;
    server.run ({ "import", "-window", "root", "png:" + file.getFullPathName() }, 30000, exitCode);
    return exitCode == 0 ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
}

/** The area covered by anything but the server's black background. */
juce::Rectangle<int> paintedArea (const juce::Image& screen)
{
    const juce::Image::BitmapData pixels (screen, juce::Image::BitmapData::readOnly);
    int left = screen.getWidth(), top = screen.getHeight(), right = 0, bottom = 0;

    for (int y = 0; y < screen.getHeight(); ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
            if ((pixels.getPixelColour (x, y).getARGB() & 0x00ffffff) != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x + 1);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y + 1);
            }

    return right > left ? juce::Rectangle<int> (left, top, right - left, bottom - top) : juce::Rectangle<int>();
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
    EXPECT_FALSE (output.contains ("Running 0 tests")) << output; // not "10 tests"
}

// On a screen smaller than the editor at 100 %, zoom stays within it.
TEST (EditorWindows, ZoomOnASmallScreen)
{
    editortest::XvfbServer server ("1280x720x24");
    ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::uint32 exitCode = 0;
    const auto output = server.run ({ self, "--gtest_filter=DisplayOnlyZoom*" }, 120000, exitCode);

    EXPECT_EQ (exitCode, 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_FALSE (output.contains ("[  SKIPPED ]")) << output;
}

TEST (EditorWindows, StandaloneAppShowsTheEditor)
{
    editortest::XvfbServer server;
    ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";

    juce::ChildProcess app;
    ASSERT_TRUE (server.launch (app, { PLOVERN_STANDALONE_BINARY }));

    // Wait until the app's window is mapped and painted.
    const auto shotFile = juce::File (PLOVERN_TEST_OUTPUT_DIR).getChildFile ("standalone-screenshot.png");
    ASSERT_TRUE (shotFile.getParentDirectory().createDirectory());
    juce::Image screen;
    juce::Rectangle<int> window;

    for (int attempt = 0; attempt < 60; ++attempt)
    {
        juce::Thread::sleep (500);
        screen = screenshot (server, shotFile);
        window = screen.isValid() ? paintedArea (screen) : juce::Rectangle<int>();

        if (window.getWidth() >= 1320 && window.getHeight() >= 640)
            break;
    }

    juce::Thread::sleep (1000); // let the first paints of every control land
    screen = screenshot (server, shotFile);
    app.kill();

    ASSERT_TRUE (screen.isValid()) << "no screenshot";
    window = paintedArea (screen);
    ASSERT_GE (window.getWidth(), 1320) << "no editor-sized window appeared";
    ASSERT_GE (window.getHeight(), 640) << "no editor-sized window appeared";

    // The Standalone wrapper adds only a frame (a resizing border, as the editor
    // can be resized), its title bar and its notice bar.
    EXPECT_LE (window.getWidth(), 1320 + 8);
    EXPECT_LE (window.getHeight(), 640 + 100);

    // The editor sits at the bottom of the window, inside its frame. Find the
    // offset at which the screen matches a headless rendering of a fresh instance.
    VarlinProcessor processor;
    const auto reference = plovern::renderEditorImage (processor, 1.0f);
    auto best = 0.0;
    juce::Point<int> editorOrigin;

    for (int dy = 0; dy <= 4; ++dy)
        for (int dx = 0; dx <= window.getWidth() - 1320; ++dx)
        {
            const juce::Point<int> origin (window.getX() + dx, window.getBottom() - 640 - dy);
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
