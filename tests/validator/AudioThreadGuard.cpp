/*
 * Counts memory allocations and mutex locks made on threads marked as audio threads, and sorts
 * them by who made them. The replaced malloc family, operator new and pthread_mutex_lock report to
 * one recording function, which stores a stack trace in a fixed table, and then pass the call on
 * to the C library. A caller first names the plug-in binary, which must already be loaded, so that
 * its address range and chosen functions are known; it then runs audio code inside a
 * ScopedAudioThread and collects the tally afterwards. Under AddressSanitizer only stubs remain.
 */
#include "AudioThreadGuard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <vector>

#include "tests/support/Sanitizers.h"

// AddressSanitizer installs its own malloc, so this replacement cannot be used with it. The macro
// is worked out where it is tested, which needs Sanitizers.h included above.
#define PLOVERN_GUARD_AVAILABLE (! PLOVERN_ADDRESS_SANITIZER)

#if PLOVERN_GUARD_AVAILABLE
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

// glibc's own entry points. The replacements below must use these, as calling malloc from malloc
// would recurse without end.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
constexpr int maxFrames = 40;
constexpr int maxEvents = 4096;

struct Event
{
    audioguard::Kind kind;
    std::size_t bytes;
    int depth;
    void* frames[maxFrames];
};

// Static storage: recording an event never allocates.
Event events[maxEvents];
// Counts on past maxEvents: the surplus is how takeEvents knows how many events found no slot.
std::atomic<int> eventCount { 0 };

thread_local bool onAudioThread = false;
// backtrace may allocate or lock, which comes back into record on the same thread; the flag stops
// that recursion.
thread_local bool insideHook = false;

struct Range
{
    std::uintptr_t begin, end;
    std::string name;
};

// Filled by setPluginBinary and read by takeEvents without a lock, so those two must not overlap.
// record does not touch it.
std::vector<Range> ourFunctions; // sorted by begin
Range pluginImage { 0, 0, {} };
std::string firstDescriptions[2][3];

void record (audioguard::Kind kind, std::size_t bytes) noexcept
{
    if (! onAudioThread || insideHook)
        return;

    insideHook = true;
    // fetch_add gives each event a slot of its own without a lock. Relaxed order is enough for a
    // unique index but does not publish the contents: takeEvents belongs after the recording
    // threads have finished.
    const auto index = eventCount.fetch_add (1, std::memory_order_relaxed);

    if (index < maxEvents)
    {
        auto& event = events[index];
        event.kind = kind;
        event.bytes = bytes;
        event.depth = backtrace (event.frames, maxFrames);
    }

    insideHook = false;
}

// Finds the function that begins last at or before the address. With functions 100-140 and
// 200-260, address 210 gives the second, 150 lands on the first but lies beyond 140 and gives
// null, and 90 is before both and gives null.
const Range* findOurFunction (std::uintptr_t address)
{
    auto it = std::upper_bound (ourFunctions.begin(), ourFunctions.end(), address, [] (std::uintptr_t a, const Range& r)
                                { return a < r.begin; });

    if (it == ourFunctions.begin())
        return nullptr;

    --it;
    // A return address may sit one past the end of a function that ends in a call.
    return address <= it->end ? &*it : nullptr;
}

struct ImageSearch
{
    std::string path;
    std::uintptr_t base = 0;
    std::uintptr_t begin = UINTPTR_MAX, end = 0;
    bool found = false;
};

// Called by dl_iterate_phdr for each loaded object; returning 0 moves on to the next, 1 ends the
// search.
int visitImage (dl_phdr_info* info, size_t, void* context)
{
    auto& search = *static_cast<ImageSearch*> (context);

    if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0)
        return 0;

    char resolved[PATH_MAX];

    // Both paths are resolved, so a symbolic link or a relative path still matches.
    if (realpath (info->dlpi_name, resolved) == nullptr || search.path != resolved)
        return 0;

    search.found = true;
    search.base = info->dlpi_addr;

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& header = info->dlpi_phdr[i];

        if (header.p_type == PT_LOAD)
        {
            search.begin = std::min<std::uintptr_t> (search.begin, info->dlpi_addr + header.p_vaddr);
            search.end = std::max<std::uintptr_t> (search.end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
        }
    }

    return 1;
}
} // namespace

namespace audioguard
{
bool isAvailable() noexcept { return true; }

// A flag, not a counter: when an inner scope ends the thread is no longer marked, so scopes on one
// thread are not to be nested.
ScopedAudioThread::ScopedAudioThread() noexcept { onAudioThread = true; }
ScopedAudioThread::~ScopedAudioThread() { onAudioThread = false; }

bool setPluginBinary (const std::string& path, const std::initializer_list<const char*>& ourNameFragments, std::string& error)
{
    // The first backtrace() loads the unwinder, which allocates; do it here.
    void* warmUp[4];
    backtrace (warmUp, 4);

    char resolved[PATH_MAX];

    if (realpath (path.c_str(), resolved) == nullptr)
    {
        error = "cannot resolve " + path;
        return false;
    }

    ImageSearch search;
    search.path = resolved;
    dl_iterate_phdr (visitImage, &search);

    if (! search.found)
    {
        error = "the plug-in binary is not loaded in this process";
        return false;
    }

    pluginImage = { search.begin, search.end, "plug-in binary" };

    std::ifstream file (resolved, std::ios::binary);
    // The file is read from disk because the full symbol table is not part of the loaded segments.
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    if (bytes.size() < sizeof (Elf64_Ehdr) || std::memcmp (bytes.data(), ELFMAG, SELFMAG) != 0)
    {
        error = "not an ELF file";
        return false;
    }

    const auto& header = *reinterpret_cast<const Elf64_Ehdr*> (bytes.data());
    const auto sectionsEnd = header.e_shoff + (std::size_t) header.e_shnum * sizeof (Elf64_Shdr);

    if (header.e_shoff == 0 || sectionsEnd > bytes.size())
    {
        error = "no section table";
        return false;
    }

    const auto* sections = reinterpret_cast<const Elf64_Shdr*> (bytes.data() + header.e_shoff);
    ourFunctions.clear();

    for (int s = 0; s < header.e_shnum; ++s)
    {
        // For a symbol table, sh_link is the index of the section holding its names.
        if (sections[s].sh_type != SHT_SYMTAB || sections[s].sh_link >= header.e_shnum)
            continue;

        const auto& symbolSection = sections[s];
        const auto& namesSection = sections[symbolSection.sh_link];

        if (symbolSection.sh_offset + symbolSection.sh_size > bytes.size() || namesSection.sh_offset + namesSection.sh_size > bytes.size())
            continue;

        const auto* symbols = reinterpret_cast<const Elf64_Sym*> (bytes.data() + symbolSection.sh_offset);
        const auto count = symbolSection.sh_size / sizeof (Elf64_Sym);

        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& symbol = symbols[i];

            if (ELF64_ST_TYPE (symbol.st_info) != STT_FUNC || symbol.st_size == 0 || symbol.st_name >= namesSection.sh_size)
                continue;

            // The name is cut at the end of the section if no terminator comes first.
            const std::string name (bytes.data() + namesSection.sh_offset + symbol.st_name,
                                    strnlen (bytes.data() + namesSection.sh_offset + symbol.st_name, namesSection.sh_size - symbol.st_name));

            for (const auto* fragment : ourNameFragments)
            {
                if (name.find (fragment) != std::string::npos)
                {
                    // Symbol values are relative to the load base: value 0x1200 with size 0x40
                    // becomes base + 0x1200 to base + 0x1240. One match is enough; without the
                    // break a name with two fragments would be listed twice.
                    ourFunctions.push_back ({ search.base + symbol.st_value, search.base + symbol.st_value + symbol.st_size, name });
                    break;
                }
            }
        }
    }

    // findOurFunction does a binary search and needs this order.
    std::sort (ourFunctions.begin(), ourFunctions.end(), [] (const Range& a, const Range& b)
               { return a.begin < b.begin; });

    if (ourFunctions.empty())
    {
        error = "no functions of ours in the plug-in's symbol table (stripped binary?)";
        return false;
    }

    return true;
}

// Its own strings may allocate, so calling it inside a ScopedAudioThread would record events of
// its own.
Tally takeEvents()
{
    Tally tally;
    const auto recorded = eventCount.exchange (0);
    // With 5000 recorded, 4096 are examined and 904 are reported as unattributed.
    const auto count = std::min (recorded, maxEvents);
    tally.unattributed = (std::size_t) (recorded - count);

    for (int e = 0; e < count; ++e)
    {
        const auto& event = events[e];
        // The walk goes from the innermost frame outwards. A frame in the plug-in raises the
        // origin from host to wrapper, and the first one in a listed function settles it as our
        // code.
        auto origin = Origin::host;
        const Range* ours = nullptr;

        // Frame 0 is record() itself.
        for (int f = 1; f < event.depth && ours == nullptr; ++f)
        {
            const auto address = reinterpret_cast<std::uintptr_t> (event.frames[f]);

            if (address >= pluginImage.begin && address < pluginImage.end)
            {
                origin = Origin::pluginWrapper;
                ours = findOurFunction (address);
            }
        }

        if (ours != nullptr)
            origin = Origin::ourCode;

        ++tally.counts[(int) event.kind][(int) origin];
        auto& description = firstDescriptions[(int) event.kind][(int) origin];

        // Not cleared between calls, so it stays the first event of this kind and origin that was
        // ever collected.
        if (description.empty())
        {
            std::ostringstream text;
            text << (event.kind == Kind::allocation ? "allocation of " + std::to_string (event.bytes) + " bytes" : std::string ("mutex lock"));

            if (ours != nullptr)
                text << " in " << ours->name;
            else
                text << " (no function of ours on the stack)";

            description = text.str();
        }
    }

    return tally;
}

std::string firstEventDescription (Kind kind, Origin origin) { return firstDescriptions[(int) kind][(int) origin]; }
} // namespace audioguard

// The C allocator is replaced as well as operator new: JUCE's HeapBlock uses malloc.
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        record (audioguard::Kind::allocation, size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        record (audioguard::Kind::allocation, count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, std::size_t size) noexcept
    {
        record (audioguard::Kind::allocation, size);
        return __libc_realloc (block, size);
    }

    // Freeing is not recorded. The replacements here get their blocks from glibc, so glibc can
    // take them back.
    void free (void* block) noexcept { __libc_free (block); }

    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        // Looked up on first use, without a guarded static: the guard itself may lock.
        using LockFunction = int (*) (pthread_mutex_t*);
        static std::atomic<LockFunction> next { nullptr };
        auto function = next.load (std::memory_order_acquire);

        if (function == nullptr)
        {
            // RTLD_NEXT finds the definition after this one, the real lock. Threads racing here
            // store the same pointer, so a second lookup changes nothing.
            function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
            next.store (function, std::memory_order_release);
        }

        record (audioguard::Kind::lock, 0);
        return function (mutex);
    }
}

namespace
{
void* allocate (std::size_t size)
{
    record (audioguard::Kind::allocation, size);

    // Size 0 becomes 1, since operator new must return a non-null pointer for it.
    if (auto* block = __libc_malloc (size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    record (audioguard::Kind::allocation, size);

    if (auto* block = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// The nothrow form reports failure with a null pointer, so it does not go through allocate, which
// throws.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    record (audioguard::Kind::allocation, size);
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    record (audioguard::Kind::allocation, size);
    return __libc_malloc (size == 0 ? 1 : size);
}
void operator delete (void* block) noexcept { __libc_free (block); }
void operator delete[] (void* block) noexcept { __libc_free (block); }
void operator delete (void* block, std::size_t) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::size_t) noexcept { __libc_free (block); }
void operator delete (void* block, std::align_val_t) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::align_val_t) noexcept { __libc_free (block); }
void operator delete (void* block, std::size_t, std::align_val_t) noexcept { __libc_free (block); }
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept { __libc_free (block); }

#else

namespace audioguard
{
// Callers can ask this first; the stubs below keep them linking, with an error from
// setPluginBinary and empty results.
bool isAvailable() noexcept { return false; }
ScopedAudioThread::ScopedAudioThread() noexcept {}
ScopedAudioThread::~ScopedAudioThread() {}
bool setPluginBinary (const std::string&, const std::initializer_list<const char*>&, std::string& error)
{
    error = "not available under AddressSanitizer";
    return false;
}
Tally takeEvents() { return {}; }
std::string firstEventDescription (Kind, Origin) { return {}; }
} // namespace audioguard

#endif
