// A request to stop, made from anywhere (a signal handler included) and
// checked by whoever is doing long work: the time loop between chunks, the
// wait for gnuplot. It records why, so that the program can exit with the
// status a shell expects of that signal.
#pragma once

#include <atomic>

namespace simhost {

class CancellationToken {
  public:
    // Safe in a signal handler: one lock-free store. The first reason
    // recorded is kept.
    void cancel(int reason) noexcept {
        int none = 0;
        reason_.compare_exchange_strong(none, reason == 0 ? -1 : reason);
    }
    bool cancelled() const noexcept { return reason_.load(std::memory_order_relaxed) != 0; }
    // The signal number given to cancel() (-1 for a reason of 0), or 0.
    int reason() const noexcept { return reason_.load(std::memory_order_relaxed); }

  private:
    static_assert(std::atomic<int>::is_always_lock_free);
    std::atomic<int> reason_{0};
};

}  // namespace simhost
