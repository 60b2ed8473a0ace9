#pragma once

// JUCE's Linux message thread for plug-ins needs its X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

namespace lv2wrapper
{
/** The JUCE message thread of the plug-ins while no UI drives the loop.

    JUCE's own thread for plug-ins (juce::MessageThread) looks at its queue
    and, finding it empty, sleeps a millisecond before looking again, so each
    call handed to it from the host's thread (an instance's creation, its
    deletion, a state save or restore) waited about a millisecond, and an
    idle session woke it a thousand times a second. This one sleeps in the
    queue's poll(), which a posted message, a timer or an X event ends at once. */
class MessageThread : private juce::Thread
{
public:
    MessageThread();
    ~MessageThread() override;

    void start();

    /** Ends the loop and waits for the thread; the messages left in the queue
        stay there for the next thread to dispatch. */
    void stop();

private:
    void run() override;

    juce::WaitableEvent threadInitialised;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThread)
};

/** A UI's host calls its idle function on the host's UI thread, which then
    becomes the message thread: the thread above stops while a UI lives, and
    starts again when the last one has gone. */
class HostDrivenEventLoop
{
public:
    HostDrivenEventLoop();
    ~HostDrivenEventLoop();

    /** Dispatches every message waiting, on the calling thread. */
    void processPendingEvents();

private:
    juce::SharedResourcePointer<MessageThread> messageThread;

    JUCE_DECLARE_NON_COPYABLE (HostDrivenEventLoop)
};
} // namespace lv2wrapper
