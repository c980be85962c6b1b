// A firmware for the tests only, not a product's: pwm_interrupt.cpp's, until
// the first sampling instant at or after 10 ms, where the interrupt executes
// an undefined instruction, as a fault in the law or the board layer would.
// UsageFault is not enabled, so the core takes it as a HardFault (exception
// 3), whose handler (startup.S) reports it through the mailbox: the path by
// which simhost --firmware learns that a firmware faulted.

#include "board.h"
#include "controller/sampling_instant.h"

namespace {

constexpr double fault_time = 10e-3;
constinit invctl::ControllerState g_controller{};

}  // namespace

extern "C" void pwm_interrupt() {
    const invctl::SamplingInstant x = board_read_instant();
    if (x.t >= fault_time) __asm__ volatile("udf #0");
    const double uk = invctl::run_sampling_instant(g_controller, x);
    board_write_compare(uk, g_controller);
}

int main() {
    board_start();
    for (;;) board_idle();
}
