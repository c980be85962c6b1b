// The sweep's thread pool: tasks on worker threads, watched from the calling
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace simhost {

// Calls task(worker, i) for every i of `order` on `jobs` threads (worker 0
// .. jobs - 1), each i once, taking them in the order given. Meanwhile the
// calling thread calls monitor(done) every 100 ms and at the end; when it
// returns false, or a task returns false, no further task starts and
// run_in_parallel returns false once the running ones have ended.
bool run_in_parallel(int jobs, std::span<const std::int64_t> order,
                     const std::function<bool(int worker, std::int64_t i)>& task,
                     const std::function<bool(std::int64_t done)>& monitor);

}  // namespace simhost
