// QEMU's MPS2 boards (mps2-an500, Cortex-M7; mps2-an386, Cortex-M4F): the
// mailbox in the board's PSRAM stands for the ADC's result registers and the
// timer's compare register, and simhost, on the other side of it, for the
// timer: each request it writes raises the interrupt a timer would.

#include <stdint.h>

#include "board.h"
#include "firmware/mailbox.h"

#ifndef INVCTL_MAILBOX_ADDRESS
#  error "INVCTL_MAILBOX_ADDRESS: the base of the board's PSRAM"
#endif
#ifndef INVCTL_BOARD_CODE
#  error "INVCTL_BOARD_CODE: the board's code in the mailbox's ready word"
#endif

// Raises the timer's interrupt and returns once its handler has (startup.S).
extern "C" void raise_pwm_interrupt();

namespace {

invctl_mailbox& mailbox() { return *reinterpret_cast<invctl_mailbox*>(INVCTL_MAILBOX_ADDRESS); }

uint32_t load_acquire(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
void store_release(uint32_t& word, uint32_t value) {
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

uint32_t g_answered = 0;

}  // namespace

void board_start() {
    invctl_mailbox& m = mailbox();
    m.fault = 0;
    store_release(m.answer, 0);
    store_release(m.ready, INVCTL_MAILBOX_READY | INVCTL_BOARD_CODE);
}

void board_idle() {
    invctl_mailbox& m = mailbox();
    const uint32_t request = load_acquire(m.request);
    if (request == g_answered) return;
    if (request != INVCTL_MAILBOX_STOP) raise_pwm_interrupt();
    g_answered = request;
    if (request == INVCTL_MAILBOX_STOP) store_release(m.answer, request);
}

invctl::SamplingInstant board_read_instant() {
    const double* v = mailbox().instant;
    return invctl::SamplingInstant{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void board_write_compare(double uk, const invctl::ControllerState& s) {
    invctl_mailbox& m = mailbox();
    m.result[0] = uk;
    m.result[1] = s.ui;
    m.result[2] = s.rd;
    m.result[3] = s.e;
    store_release(m.answer, load_acquire(m.request));
}

extern "C" void board_report_fault(unsigned exception) {
    store_release(mailbox().fault, exception);
}
