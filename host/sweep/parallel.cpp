/*
 * Workers claim positions in the order through one atomic counter, while the calling thread waits
 * on a condition variable and polls the monitor. Either side can set the shared stop flag, which
 * is read before each claim and leaves a running task alone. The mutex guards the done and running
 * counts.
 */
#include "sweep/parallel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace simhost {

bool run_in_parallel(int jobs, std::span<const std::int64_t> order,
                     const std::function<bool(int worker, std::int64_t i)>& task,
                     const std::function<bool(std::int64_t done)>& monitor) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::int64_t done = 0;
    int running = jobs;

    const auto work = [&](int worker) {
        for (;;) {
            if (stop.load()) break;
            // With 3 entries and 2 workers, claims 0, 1 and 2 run; claims 3 and 4 end the workers.
            const std::size_t k = next.fetch_add(1);
            if (k >= order.size()) break;
            const bool ok = task(worker, order[k]);
            const std::lock_guard<std::mutex> lock(mutex);
            if (ok) ++done;
            if (!ok) stop.store(true);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(jobs));
    for (int w = 0; w < jobs; ++w) threads.emplace_back(work, w);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            const std::int64_t now_done = done;
            // Released so that a slow monitor does not block workers recording their results.
            lock.unlock();
            if (!monitor(now_done)) stop.store(true);
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    // A stop raised during the last task gives false even when every task succeeded.
    return !stop.load() && done == static_cast<std::int64_t>(order.size());
}

}  // namespace simhost
