#pragma once

#include "support/MouseEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace juce
{
// The message loop's own single step (JUCE's Linux event loop). Tests run on
// the message thread with modal loops disabled, so they pump with this.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace editortest
{
/** Delivers pending messages (async callbacks, timers, modal results) for a while. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** A left-button press at a point in the component's own coordinates. */
inline juce::MouseEvent mouseEventAt (juce::Component& component, float x, float y)
{
    return testing_support::mouseEventAt (component, { x, y }, juce::ModifierKeys::leftButtonModifier, { x, y });
}

inline void pressAt (juce::Component& component, float x, float y)
{
    component.mouseDown (mouseEventAt (component, x, y));
}

/** True when this process talks to an X server (pop-up menus need one).

    Without a window manager some of the window-manager atoms that JUCE sets on
    its windows do not exist, and Xlib's default error handler ends the process
    on the first such error. A JUCE application installs a tolerant handler of
    its own; a test program has to do that itself. */
inline bool hasDisplay()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;

    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    static juce::DynamicLibrary x11 ("libX11.so.6");

    if (auto* function = x11.getFunction ("XSetErrorHandler"))
        reinterpret_cast<SetErrorHandler> (function) ([] (void*, void*)
                                                      { return 0; });

    return true;
}

/** A private X server for the lifetime of the object, on a high display
    number so that programs looking for the default display never find it.
    Xvfb reports the number on its output once it accepts clients, and exits
    at once if the number is taken, in which case another one is tried. */
class XvfbServer
{
public:
    explicit XvfbServer (const juce::String& screen = "1600x1000x24")
    {
        juce::Random random;

        for (int attempt = 0; attempt < 20 && displayName.isEmpty(); ++attempt)
        {
            const auto requested = ":" + juce::String (100 + random.nextInt (900));

            if (! server.start (juce::StringArray { "Xvfb", requested, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-br" },
                                juce::ChildProcess::wantStdOut))
                return;

            juce::String reported;
            char c = 0;

            while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
                reported << c;

            if (":" + reported.trim() == requested)
                displayName = requested;
            else
                server.kill();
        }
    }

    ~XvfbServer()
    {
        if (server.isRunning())
            server.kill();
    }

    bool isRunning() const { return displayName.isNotEmpty(); }
    const juce::String& display() const { return displayName; }

    /** Runs a command with this server as its display and returns its output;
        exitCode receives the command's exit code. */
    juce::String run (juce::StringArray command, int timeoutMs, juce::uint32& exitCode) const
    {
        command.insert (0, "DISPLAY=" + displayName);
        command.insert (0, "env");

        juce::ChildProcess child;
        exitCode = 255;

        if (! child.start (command))
            return {};

        auto output = child.readAllProcessOutput();

        if (child.waitForProcessToFinish (timeoutMs))
            exitCode = child.getExitCode();
        else
            child.kill();

        return output;
    }

    /** Starts a command with this server as its display and leaves it running. */
    bool launch (juce::ChildProcess& child, juce::StringArray command) const
    {
        command.insert (0, "DISPLAY=" + displayName);
        command.insert (0, "env");
        return child.start (command, 0);
    }

private:
    juce::ChildProcess server;
    juce::String displayName;
};
} // namespace editortest
