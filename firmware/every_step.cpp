// A measuring image, not a product's: the block's whole step, as simuser
// runs it once per simulation step, in the timer's interrupt, on the worked
// example's inputs (50 Hz, 155.5 V, 2 A, 400 V, 100 V) at dt = 1 us, for 100
// carrier periods from power-up. Under the instruction counter its
// interrupts give simuser's cost per call on the core, beside the firmware's
// one interrupt per sampling instant (bench/firmware_call_counts.sh).

#include "board.h"
#include "controller/step.h"

extern "C" void raise_pwm_interrupt();

namespace {

constexpr int calls = 100 * 100;  // 100 carrier periods of 100 steps
constexpr double dt = 1e-6;
constinit invctl::ControllerState g_controller{};
constinit int g_call = 0;

}  // namespace

// Inputs in memory the compiler must read on every call, as a simulator's
// would be: constants it could see would fold simuser's divisions away.
double g_in[INVCTL_NUM_INPUTS] = {50.0, 155.5, 2.0, 400.0, 100.0};
double g_out[INVCTL_NUM_OUTPUTS];

extern "C" void pwm_interrupt() {
    __asm__ volatile("" : : "r"(g_in) : "memory");
    // Time as step times dt, as simhost passes it.
    invctl::controller_step(g_controller, g_call * dt, dt, g_in, g_out);
    ++g_call;
}

int main() {
    board_start();
    while (g_call < calls) raise_pwm_interrupt();
    // The end of the run is acknowledged from the idle loop, as for the
    // firmware.
    for (;;) board_idle();
}
