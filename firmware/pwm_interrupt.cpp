// The firmware's one task: the PWM timer's interrupt at every valley and peak
// of the carrier runs the control law on the values sampled there and writes
// the next compare value.

#include "board.h"
#include "controller/sampling_instant.h"

namespace {

// The controller's memory between interrupts, in its state at power-up.
constinit invctl::ControllerState g_controller{};

}  // namespace

extern "C" void pwm_interrupt() {
    const double uk = invctl::run_sampling_instant(g_controller, board_read_instant());
    board_write_compare(uk, g_controller);
}

int main() {
    board_start();
    for (;;) board_idle();
}
