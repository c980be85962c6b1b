// A request to stop, from any thread or from a signal handler (a lock-free
// atomic store is safe in one), checked by whoever does long work: the time
// loop between chunks of steps, a sweep's workers, the wait for gnuplot. It
// may record the signal that asked, so that the program can exit with the
// status a shell expects of that signal.
#pragma once

#include <atomic>

namespace simhost {

class Cancellation {
  public:
    void request() noexcept { record(-1); }
    // Also records the signal's number; the first reason recorded is kept.
    void request(int signal_number) noexcept { record(signal_number > 0 ? signal_number : -1); }
    bool requested() const noexcept { return reason_.load(std::memory_order_relaxed) != 0; }
    // The signal given to request(), or 0 (none, or none recorded).
    int signal_number() const noexcept {
        const int r = reason_.load(std::memory_order_relaxed);
        return r > 0 ? r : 0;
    }

  private:
    void record(int reason) noexcept {
        int none = 0;
        reason_.compare_exchange_strong(none, reason, std::memory_order_relaxed);
    }

    std::atomic<int> reason_{0};  // 0: not requested; -1: requested for no signal
    static_assert(std::atomic<int>::is_always_lock_free);
};

}  // namespace simhost
