// Runs a fuzz target over files, without libFuzzer: each argument is a file or
// a folder of files. A target reports a finding by crashing or aborting, so
// getting to the end is a pass.
#include "FuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
bool runOne (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);

    if (! in)
    {
        std::fprintf (stderr, "cannot read %s\n", file.c_str());
        return false;
    }

    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::printf ("%s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush (stdout); // names the input if the target crashes on it
    LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    int inputs = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        std::vector<std::filesystem::path> files;

        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file())
                    files.push_back (entry.path());

            std::sort (files.begin(), files.end());
        }
        else
        {
            files.push_back (path);
        }

        for (const auto& file : files)
        {
            if (! runOne (file))
                return 1;

            ++inputs;
        }
    }

    if (inputs == 0)
    {
        std::fprintf (stderr, "no inputs\n");
        return 1;
    }

    std::printf ("%d inputs, no finding\n", inputs);
    return 0;
}
