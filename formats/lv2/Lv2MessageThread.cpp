#include "formats/lv2/Lv2MessageThread.h"

namespace lv2wrapper
{
MessageThread::MessageThread()
    : juce::Thread ("Plovern LV2 Message Thread")
{
    start();
}

MessageThread::~MessageThread()
{
    // Told to end before the quit message is posted, so the message that
    // wakes the loop also ends it; later posts are refused.
    signalThreadShouldExit();
    juce::MessageManager::getInstance()->stopDispatchLoop();
    stopThread (-1);
}

void MessageThread::start()
{
    startThread (Priority::high);

    // The thread is the message thread once this returns.
    threadInitialised.wait (10000);
}

void MessageThread::stop()
{
    signalThreadShouldExit();

    // Wakes the loop from its poll(); the loop then sees it should end.
    juce::MessageManager::callAsync ([] {});
    stopThread (-1);
}

void MessageThread::run()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::XWindowSystem::getInstance();

    threadInitialised.signal();

    // Each call waits in poll() until a message or an X event arrives, then
    // dispatches it.
    while (! threadShouldExit())
        juce::dispatchNextMessageOnSystemQueue (false);
}

HostDrivenEventLoop::HostDrivenEventLoop()
{
    messageThread->stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostDrivenEventLoop::~HostDrivenEventLoop()
{
    messageThread->start();
}

void HostDrivenEventLoop::processPendingEvents()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace lv2wrapper
