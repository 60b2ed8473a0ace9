#include "ui/Preparation.h"

#include "art/ArtPainters.h"
#include "ui/FontCompat.h"

#include <MoxenArt.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ui::preparation
{
namespace
{
    struct Art
    {
        const char* data;
        int size;
    };

    // Every image the editor draws.
    const Art editorArt[] = {
        { MoxenArt::rack_plate_png, MoxenArt::rack_plate_pngSize },
        { MoxenArt::screw_png, MoxenArt::screw_pngSize },
        { MoxenArt::rack_knob_png, MoxenArt::rack_knob_pngSize },
        { MoxenArt::meterglow_png, MoxenArt::meterglow_pngSize },
        { MoxenArt::glass_png, MoxenArt::glass_pngSize },
        { MoxenArt::bezel_png, MoxenArt::bezel_pngSize },
        { MoxenArt::button_up_png, MoxenArt::button_up_pngSize },
        { MoxenArt::button_down_png, MoxenArt::button_down_pngSize },
        { MoxenArt::lamp_off_png, MoxenArt::lamp_off_pngSize },
        { MoxenArt::lamp_glow_png, MoxenArt::lamp_glow_pngSize },
        { MoxenArt::recess2_png, MoxenArt::recess2_pngSize },
    };

    enum class Phase
    {
        idle, // not run, or stopped before its end
        running,
        done
    };

    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        Phase phase = Phase::idle;
        bool editorOpened = false;
        std::atomic<bool> cancelled { false };
        std::vector<juce::Image> decoded;
        LayerBase plate; // what to draw, set by start()
        float plateScale = 1.0f;
        LayerCache::Base plateBase;

        std::mutex threadMutex; // guards worker
        std::thread worker;

        // The library may be unloaded with a finished thread not yet joined.
        ~State()
        {
            const std::lock_guard<std::mutex> lock (threadMutex);

            if (worker.joinable())
                worker.join();
        }
    };

    State& state()
    {
        static State instance;
        return instance;
    }

    // Loads every glyph a face has for these characters, with its kerning:
    // the editor writes nothing else.
    void loadGlyphs (bool bold)
    {
        juce::String characters;

        for (juce::juce_wchar c = 32; c < 127; ++c)
            characters += juce::String::charToString (c);

        if (auto typeface = makeFont (14.0f, bold).getTypefacePtr())
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (characters, glyphs, offsets);
        }
    }

    void run()
    {
        auto& s = state();
        std::vector<juce::Image> images;

        for (const auto& art : editorArt)
            if (! s.cancelled)
                images.push_back (art::image (art.data, art.size));

        // The first lookup reads every font file the system has.
        for (const auto bold : { false, true })
            if (! s.cancelled)
                loadGlyphs (bold);

        // The faceplate is opaque.
        LayerCache::Base base;

        if (! s.cancelled && s.plate.paint != nullptr)
            base = LayerCache::drawBase (s.plate.area, s.plateScale, true, s.plate.paint);

        const std::lock_guard<std::mutex> lock (s.mutex);
        s.decoded = std::move (images);
        s.plateBase = std::move (base);
        s.phase = s.cancelled ? Phase::idle : Phase::done;
        s.changed.notify_all();
    }
} // namespace

void start (LayerBase plate)
{
    // Without a display there is no editor to prepare for, and creating JUCE's
    // Desktop would connect to a default display that may belong to someone else.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;

    auto& s = state();

    {
        const std::lock_guard<std::mutex> lock (s.mutex);

        if (s.phase != Phase::idle || s.editorOpened)
            return;

        s.phase = Phase::running;
        s.cancelled = false;
    }

    // Here, not on the thread: creating them touches the display.
    juce::LookAndFeel::getDefaultLookAndFeel();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    // Read by the thread only, which starts after these are written.
    s.plate = plate;
    s.plateScale = display != nullptr ? (float) display->scale : 1.0f;

    const std::lock_guard<std::mutex> lock (s.threadMutex);

    if (s.worker.joinable())
        s.worker.join(); // a stopped run's

    s.worker = std::thread (run);
}

void startSoon (LayerBase plate)
{
    juce::MessageManager::callAsync ([plate]
                                     { start (plate); });
}

void stop()
{
    auto& s = state();
    s.cancelled = true;

    const std::lock_guard<std::mutex> lock (s.threadMutex);

    if (s.worker.joinable())
        s.worker.join();
}

bool isDone()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.phase == Phase::done;
}

Wait::Wait()
{
    auto& s = state();
    std::unique_lock<std::mutex> lock (s.mutex);
    s.editorOpened = true;
    s.changed.wait (lock, [&s]
                    { return s.phase != Phase::running; });
    decoded = std::move (s.decoded);
    s.decoded.clear();
    plateBase = std::exchange (s.plateBase, {});
}
} // namespace ui::preparation
