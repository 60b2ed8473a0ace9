#include "ui/Preparation.h"

#include "art/ArtPainters.h"
#include "ui/FontCompat.h"

#include <MoxenArt.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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
        LayerPainter painter = nullptr; // what to draw and where, set by start()
        Device device;
        std::vector<LayerCache::Drawn> layers;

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

        std::vector<LayerCache::Drawn> layers;

        if (! s.cancelled && s.painter != nullptr)
            layers = s.painter (s.device, s.cancelled);

        const std::lock_guard<std::mutex> lock (s.mutex);
        s.decoded = std::move (images);
        s.layers = std::move (layers);
        s.phase = s.cancelled ? Phase::idle : Phase::done;
        s.changed.notify_all();
    }
} // namespace

void start (LayerPainter layers)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;

    // Here, not on the thread: creating it touches the display.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (display != nullptr)
        start (layers, { (float) display->scale, display->userArea });
    else
        start (layers, Device {});
}

void start (LayerPainter layers, Device device)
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
    juce::Desktop::getInstance();

    // Read by the thread only, which starts after these are written.
    s.painter = layers;
    s.device = device;

    const std::lock_guard<std::mutex> lock (s.threadMutex);

    if (s.worker.joinable())
        s.worker.join(); // a stopped run's

    s.worker = std::thread (run);
}

void startSoon (LayerPainter layers)
{
    juce::MessageManager::callAsync ([layers]
                                     { start (layers); });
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

    // On the message thread, which alone reads and writes the shared layers.
    LayerCache::share (std::exchange (s.layers, {}));
}
} // namespace ui::preparation
