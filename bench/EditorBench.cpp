#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/LayerCache.h"
#include "ui/Preparation.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

namespace
{
juce::Image imageFor (const VarlinEditor& editor, float scale)
{
    return juce::Image (juce::Image::ARGB,
                        juce::roundToInt ((float) editor.getWidth() * scale),
                        juce::roundToInt ((float) editor.getHeight() * scale),
                        true);
}

void paintWhole (VarlinEditor& editor, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    editor.paintEntireComponent (g, true);
    benchmark::DoNotOptimize (image.getPixelAt (0, 0));
}

// The first full paint of a newly opened editor and all its children. With
// `sharedLayers` off, no editor has painted in this process before: every
// layer is drawn from scratch. With it on, an earlier editor (another
// instance's, or this one before it was closed) drew the layers editors share
// (faceplate, meter dials and glass, knob artwork and captions), and the rest
// is drawn. Only the paint is
// timed; the editor is built with the clock stopped. The artwork is decoded
// and the glyphs are rendered once per process, so they are warm after the
// first round.
void editorFirstPaint (benchmark::State& state)
{
    const auto scale = (float) state.range (0);
    const auto sharedLayers = state.range (1) != 0;
    VarlinProcessor processor;

    for (auto _ : state)
    {
        state.PauseTiming();

        if (! sharedLayers)
            ui::LayerCache::forgetShared();

        auto editor = std::make_unique<VarlinEditor> (processor);
        auto image = imageFor (*editor, scale);
        image.clear (image.getBounds(), juce::Colours::black); // the window's memory is not new to a host
        state.ResumeTiming();

        paintWhole (*editor, image, scale);

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }

    state.SetLabel (juce::String (sharedLayers ? "first paint, an editor opened before, " : "first paint, first editor in the process, ").toStdString()
                    + juce::String (scale, 0).toStdString() + "x");
}

// The first paint of the first editor in a process, as a host's first
// opening of the window after the plug-in loaded: each iteration starts this
// program again, running only editorFirstPaintInChild, which reports its
// figures through a pipe named by this variable. With `prepared`, the
// editor opens once the load-time preparation (ui/Preparation.h) has ended,
// as it has when a user opens the window (it takes about a tenth of a
// second; a user opens the editor later than that after the plug-in loads,
// and an editor opened sooner waits for it in its constructor, which this
// does not time), and its wall time is reported too. The preparation draws
// for the primary display as the plug-in does; under a virtual X server that
// is 1x, so at 2x the editor draws its layers itself, as it does in a host
// that scales the editor where the display does not say so.
constexpr const char* firstPaintPipeVariable = "PLOVERN_BENCH_FIRST_PAINT_FD";

struct FirstPaintFigures
{
    double wallMs = 0.0;
    double threadCpuMs = 0.0;
    double preparationMs = 0.0;
};

double threadCpuMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return 1.0e3 * (double) now.tv_sec + 1.0e-6 * (double) now.tv_nsec;
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void editorFirstPaintInChild (benchmark::State& state)
{
    const auto scale = (float) state.range (0);
    const auto prepared = state.range (1) != 0;
    FirstPaintFigures figures;

    for (auto _ : state)
    {
        VarlinProcessor processor;

        if (prepared)
        {
            // Waiting here, not through a ui::preparation::Wait, which would
            // take what the editor's own takes.
            const auto start = std::chrono::steady_clock::now();
            ui::preparation::start (&VarlinEditor::drawLayersAhead);

            while (! ui::preparation::isDone() && millisecondsSince (start) < 10000.0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            figures.preparationMs = millisecondsSince (start);
        }

        auto editor = std::make_unique<VarlinEditor> (processor);
        auto image = imageFor (*editor, scale);
        image.clear (image.getBounds(), juce::Colours::black);

        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = threadCpuMs();
        paintWhole (*editor, image, scale);
        figures.threadCpuMs = threadCpuMs() - cpuStart;
        figures.wallMs = millisecondsSince (wallStart);
    }

    const auto fd = std::atoi (std::getenv (firstPaintPipeVariable));
    [[maybe_unused]] const auto written = write (fd, &figures, sizeof (figures)); // the parent checks the size
}

// Registered only in the child process that the benchmark below starts.
[[maybe_unused]] const bool childRegistered = []
{
    if (std::getenv (firstPaintPipeVariable) != nullptr)
        benchmark::RegisterBenchmark ("editorFirstPaintInChild", editorFirstPaintInChild)
            ->ArgNames ({ "scale", "prepared" })
            ->ArgsProduct ({ { 1, 2 }, { 0, 1 } })
            ->Iterations (1);

    return true;
}();

bool firstPaintInFreshProcess (int scale, bool prepared, FirstPaintFigures& figures)
{
    int channel[2];

    if (pipe (channel) != 0)
        return false;

    const auto filter = "--benchmark_filter=^editorFirstPaintInChild/scale:" + std::to_string (scale) + "/prepared:" + (prepared ? "1" : "0") + "/";
    const std::string program = "/proc/self/exe";
    char* arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> (filter.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose (&actions, channel[0]);

    setenv (firstPaintPipeVariable, std::to_string (channel[1]).c_str(), 1);
    pid_t child = 0;
    const auto spawned = posix_spawn (&child, program.c_str(), &actions, nullptr, arguments, environ) == 0;
    unsetenv (firstPaintPipeVariable);
    posix_spawn_file_actions_destroy (&actions);
    close (channel[1]);

    const auto got = spawned ? read (channel[0], &figures, sizeof (figures)) : 0;
    close (channel[0]);

    int status = 0;

    if (spawned)
        waitpid (child, &status, 0);

    return got == (ssize_t) sizeof (figures) && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// Reports the paint's wall time; the counters are its thread CPU time and
// the preparation's wall time (on its own thread, before the editor opened).
void editorFirstPaintFreshProcess (benchmark::State& state)
{
    const auto scale = (int) state.range (0);
    const auto prepared = state.range (1) != 0;
    auto cpuMs = 0.0;
    auto preparationMs = 0.0;

    for (auto _ : state)
    {
        FirstPaintFigures figures;

        if (prepared && std::getenv ("DISPLAY") == nullptr)
        {
            state.SkipWithError ("the preparation runs only with a display (try xvfb-run)");
            break;
        }

        if (! firstPaintInFreshProcess (scale, prepared, figures))
        {
            state.SkipWithError ("the child process gave no figures");
            break;
        }

        state.SetIterationTime (figures.wallMs * 1.0e-3);
        cpuMs += figures.threadCpuMs;
        preparationMs += figures.preparationMs;
    }

    state.counters["paint_cpu_ms"] = benchmark::Counter (cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["preparation_ms"] = benchmark::Counter (preparationMs, benchmark::Counter::kAvgIterations);
    state.SetLabel (std::string ("first paint, first editor in a fresh process, ") + (prepared ? "prepared, " : "") + std::to_string (scale) + "x");
}

// A full paint of an editor that has painted before at this scale, as a host
// asks for whenever the window is exposed: the static layers come from their
// caches, the rest (needles, knob rings and pointers, value texts) is drawn.
void editorRepeatedPaint (benchmark::State& state)
{
    const auto scale = (float) state.range (0);

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    auto image = imageFor (editor, scale);
    paintWhole (editor, image, scale);

    for (auto _ : state)
        paintWhole (editor, image, scale);

    state.SetLabel ("repeated full paint, layers cached, " + juce::String (scale, 0).toStdString() + "x");
}

// The same full paint with no layer kept: every layer painted directly, as
// the editor did before it kept them. The reference for the two above.
void editorPaintWithoutLayers (benchmark::State& state)
{
    const auto scale = (float) state.range (0);

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    auto image = imageFor (editor, scale);

    ui::LayerCache::setEnabled (false);

    for (auto _ : state)
        paintWhole (editor, image, scale);

    ui::LayerCache::setEnabled (true);
    state.SetLabel ("full paint, nothing kept, " + juce::String (scale, 0).toStdString() + "x");
}

// One refresh tick with every meter on the move: both gain-reduction needles,
// both level bars and the gain-match readout. Without a window the meters'
// repaints are only marked, so this is the tick's own work; the painting it
// leads to is what the paint benchmarks measure.
void editorTimerTick (benchmark::State& state)
{
    VarlinProcessor processor;
    processor.apvts.getParameter (params::id::gainMatch)->setValueNotifyingHost (1.0f);
    VarlinEditor editor (processor);
    auto tick = 0;

    for (auto _ : state)
    {
        // Readings that jump every tick, so that each meter rises or falls.
        const auto phase = (float) (tick++ % 16);
        processor.fetGainReductionDb.store (phase * 1.5f);
        processor.optoGainReductionDb.store (15.0f - phase);
        processor.inputLevelDb.store (-40.0f + 2.5f * phase);
        processor.outputLevelDb.store (-2.0f * phase);
        processor.matchGainDb.store (0.25f * phase);

        editor.timerCallback();
    }
}
} // namespace

BENCHMARK (editorFirstPaintFreshProcess)->ArgNames ({ "scale", "prepared" })->ArgsProduct ({ { 1, 2 }, { 0, 1 } })->Iterations (7)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (editorFirstPaint)->ArgNames ({ "scale", "sharedLayers" })->ArgsProduct ({ { 1, 2 }, { 0, 1 } })->Unit (benchmark::kMillisecond);
BENCHMARK (editorRepeatedPaint)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (editorPaintWithoutLayers)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (editorTimerTick)->Unit (benchmark::kMicrosecond);
