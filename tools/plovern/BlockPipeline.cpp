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
    // A stage that ran dry sleeps until a batch of blocks is waiting for it,
    // not one: a wake-up per block would cost more than a short block's work.
    // No stage can wait for ever: the stages hold at most one block each and
    // the queues between them fewer than a batch, far fewer than there are.
    constexpr int batchSize = 4;
    constexpr int blocksInFlight = 16;

    // Hands blocks from one thread to the next. Once stopped, pop() returns
    // nullptr at once; once closed, when it is empty.
    class BlockQueue
    {
    public:
        explicit BlockQueue (size_t blocksToWakeFor)
            : wakeFor (blocksToWakeFor)
        {
        }

        void push (AudioBlock* block)
        {
            bool wake = false;

            {
                const std::lock_guard<std::mutex> hold (lock);
                blocks.push_back (block);
                wake = blocks.size() == wakeFor;
            }

            if (wake)
                ready.notify_one();
        }

        AudioBlock* pop()
        {
            std::unique_lock<std::mutex> hold (lock);

            // Once awake, it takes what there is, however little.
            if (blocks.empty())
                ready.wait (hold, [this]
                            { return stopped || closed || blocks.size() >= wakeFor; });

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
        const size_t wakeFor;
        bool closed = false, stopped = false;
    };
} // namespace

void runBlockPipeline (int numChannels, int blockSize, const BlockSource& first, const BlockStage& second, const BlockStage& third)
{
    std::vector<AudioBlock> blocks ((size_t) blocksInFlight);
    BlockQueue unused (1), read (batchSize), processed (batchSize);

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
