#include "tools/plovern/BlockPipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace plovern
{
namespace
{
    // Enough blocks that no stage waits for another's short hiccup.
    constexpr int blocksInFlight = 8;

    // Hands blocks from one thread to the next. Once stopped, pop() returns
    // nullptr at once; once closed, when it is empty.
    class BlockQueue
    {
    public:
        void push (AudioBlock* block)
        {
            {
                const std::lock_guard<std::mutex> hold (lock);
                blocks.push_back (block);
            }

            ready.notify_one();
        }

        AudioBlock* pop()
        {
            std::unique_lock<std::mutex> hold (lock);
            ready.wait (hold, [this]
                        { return stopped || closed || ! blocks.empty(); });

            if (stopped || blocks.empty())
                return nullptr;

            auto* block = blocks.front();
            blocks.pop_front();
            return block;
        }

        void close() { setFlag (closed); }
        void stop() { setFlag (stopped); }

    private:
        void setFlag (bool& flag)
        {
            {
                const std::lock_guard<std::mutex> hold (lock);
                flag = true;
            }

            ready.notify_all();
        }

        std::mutex lock;
        std::condition_variable ready;
        std::deque<AudioBlock*> blocks;
        bool closed = false, stopped = false;
    };
} // namespace

void runBlockPipeline (int numChannels, int blockSize, const BlockSource& first, const BlockStage& second, const BlockStage& third)
{
    std::vector<AudioBlock> blocks ((size_t) blocksInFlight);
    BlockQueue unused, read, processed;

    for (auto& block : blocks)
    {
        block.audio.setSize (numChannels, blockSize);
        unused.push (&block);
    }

    std::mutex errorLock;
    std::exception_ptr firstError;

    const auto fail = [&]
    {
        {
            const std::lock_guard<std::mutex> hold (errorLock);

            if (firstError == nullptr)
                firstError = std::current_exception();
        }

        unused.stop();
        read.stop();
        processed.stop();
    };

    std::thread reading ([&]
                         {
                             try
                             {
                                 while (auto* block = unused.pop())
                                 {
                                     if (! first (*block))
                                         break;

                                     read.push (block);
                                 }
                             }
                             catch (...)
                             {
                                 fail();
                             }

                             read.close(); });

    std::thread finishing ([&]
                           {
                               try
                               {
                                   while (auto* block = processed.pop())
                                   {
                                       third (*block);
                                       unused.push (block);
                                   }
                               }
                               catch (...)
                               {
                                   fail();
                               } });

    try
    {
        while (auto* block = read.pop())
        {
            second (*block);
            processed.push (block);
        }
    }
    catch (...)
    {
        fail();
    }

    processed.close();
    reading.join();
    finishing.join();

    if (firstError != nullptr)
        std::rethrow_exception (firstError);
}
} // namespace plovern
