// What differs from one board to the next: where the sampled values come
// from, where the compare value goes, and what the processor does between
// two interrupts. board_mps2.cpp is QEMU's MPS2 boards, where simhost plays
// the timer and the ADC; docs/firmware.md says what a real board's layer
// holds instead.
#pragma once

#include "controller/sampling_instant.h"

// Once, before the first interrupt can come.
void board_start();

// Between interrupts, forever: returns to let the caller loop.
void board_idle();

// In the interrupt: this instant's samples and DC bus, and the reference and
// time of the computation.
invctl::SamplingInstant board_read_instant();

// In the interrupt: the compare value for the bridge (the modulation, from
// this instant on) and the law's results, which a real board may leave out.
void board_write_compare(double uk, const invctl::ControllerState& s);

// From the fault handler (startup.S): the exception that stopped the
// firmware.
extern "C" void board_report_fault(unsigned exception);
