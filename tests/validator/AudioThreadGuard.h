#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

// Watches the threads that a host would call its audio thread: every heap
// allocation and every mutex lock they make is recorded with its call stack,
// so that it can be attributed afterwards to the plug-in's own code, to the
// plug-in format wrapper compiled into the same binary, or to the host.
//
// The process's malloc family, operator new and pthread_mutex_lock are
// replaced for this. Under AddressSanitizer (which owns the allocator) the
// guard is compiled out and reports itself unavailable.
namespace audioguard
{
bool isAvailable() noexcept;

// Marks the calling thread as an audio thread while the object lives.
class ScopedAudioThread
{
public:
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread();

    ScopedAudioThread (const ScopedAudioThread&) = delete;
    ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;
};

enum class Kind
{
    allocation,
    lock
};

enum class Origin
{
    ourCode,
    pluginWrapper,
    host
};

struct Tally
{
    std::size_t counts[2][3] {};
    std::size_t unattributed = 0; // recorded beyond the recorder's capacity

    std::size_t get (Kind kind, Origin origin) const noexcept { return counts[(int) kind][(int) origin]; }
};

// Loads the plug-in binary's symbol table; a function is "ours" when its
// mangled name contains one of the given fragments (e.g. a class or namespace).
bool setPluginBinary (const std::string& path, const std::initializer_list<const char*>& ourNameFragments, std::string& error);

// Attributes and clears the events recorded since the last call.
Tally takeEvents();

// A one-line description of the first event of this kind and origin seen by
// takeEvents(), for reports.
std::string firstEventDescription (Kind kind, Origin origin);
} // namespace audioguard
