// The lock-step exchange between simhost and the firmware on an emulated
// board: one block of the board's RAM that QEMU backs with a host file both
// map (memory-backend-file, share=on). simhost is the PWM timer and the ADC:
// it writes a sampling instant's values, then its sequence number in
// `request`; the board layer raises the timer's interrupt, whose handler
// writes its results, then the number in `answer`. Each side writes its
// number last and reads the other's first, so a number seen means the values
// before it are there.
//
// Plain C layout, included by the firmware and by simhost alike.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `ready` once the firmware runs: this value plus the board's code.
#define INVCTL_MAILBOX_READY 0x1c7a0000u
// A `request` that ends the exchange: the firmware acknowledges it in
// `answer` from its idle loop, after the last interrupt has returned.
#define INVCTL_MAILBOX_STOP 0xffffffffu

// Where the instruction counter of the emulator's plugin keeps its histogram
// of instructions per interrupt, in the same file: bin k counts interrupts of
// k instructions, the last bin those of as many or more. Beyond the
// firmware's reach: its mailbox is the only thing it keeps in that RAM.
#define INVCTL_HISTOGRAM_OFFSET 0x100000u
#define INVCTL_HISTOGRAM_BINS 65536u
#define INVCTL_MAILBOX_FILE_SIZE 0x1000000u  // the boards' 16 MiB of PSRAM

struct invctl_mailbox {
    uint32_t ready;    // firmware: INVCTL_MAILBOX_READY | board code
    uint32_t request;  // simhost: the instant's number, after `instant`
    uint32_t answer;   // firmware: the number answered, after `result`
    uint32_t fault;    // firmware: the exception number of a fault, else 0
    // simhost: iL, vc, Vcc (A, V, V, sampled), fr, vref, t (of the
    // computation), as invctl::SamplingInstant orders them
    double instant[6];
    // firmware: the compare value uk, and ui, rd, e
    double result[4];
};

// The boards' codes in `ready`.
#define INVCTL_BOARD_MPS2_AN500 500u
#define INVCTL_BOARD_MPS2_AN386 386u

#ifdef __cplusplus
}
#endif
