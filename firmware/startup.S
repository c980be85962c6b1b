/* The vector table, the reset handler and the raising of the PWM timer's
   interrupt, for the Cortex-M7 and the Cortex-M4F alike. */
    .syntax unified
    .thumb

/* The interrupt line of the PWM timer: MPS2's TIMER0. */
    .equ PWM_IRQ, 8
    .equ NVIC_ISER0, 0xe000e100
    .equ NVIC_ISPR0, 0xe000e200
    .equ SCB_CPACR, 0xe000ed88

    .section .vectors, "a"
    .global vector_table
vector_table:
    .word __stack_top
    .word reset_handler
    .rept 5                 /* NMI, HardFault, MemManage, BusFault, UsageFault */
    .word fault_interrupt
    .endr
    .rept 4
    .word 0
    .endr
    .rept 2                 /* SVCall, DebugMonitor */
    .word fault_interrupt
    .endr
    .word 0
    .rept 2                 /* PendSV, SysTick */
    .word fault_interrupt
    .endr
    .rept PWM_IRQ
    .word fault_interrupt
    .endr
    .word pwm_interrupt
    .rept 31 - PWM_IRQ
    .word fault_interrupt
    .endr

    .text
    .global reset_handler
    .type reset_handler, %function
    .thumb_func
reset_handler:
    /* Full access to CP10 and CP11 before anything else: the compiler may
       use the FPU anywhere, and an FPU instruction while they are off locks
       the core up (the fault handler is compiled code too). */
    ldr r0, =SCB_CPACR
    ldr r1, [r0]
    orr r1, r1, #(0xf << 20)
    str r1, [r0]
    dsb
    isb
    /* .data from its load address, .bss zeroed. */
    ldr r0, =__data_start
    ldr r1, =__data_end
    ldr r2, =__data_load
1:  cmp r0, r1
    bhs 2f
    ldr r3, [r2], #4
    str r3, [r0], #4
    b 1b
2:  ldr r0, =__bss_start
    ldr r1, =__bss_end
    movs r2, #0
3:  cmp r0, r1
    bhs 4f
    str r2, [r0], #4
    b 3b
4:  bl main
    b .
    .size reset_handler, . - reset_handler

/* Every other exception: a fault, or one the firmware never enables. The
   board layer reports its number, and the core stops here. */
    .global fault_interrupt
    .type fault_interrupt, %function
    .thumb_func
fault_interrupt:
    mrs r0, ipsr
    ubfx r0, r0, #0, #9
    bl board_report_fault
    b .
    .size fault_interrupt, . - fault_interrupt

/* Sets the timer's interrupt pending, as the timer's event would, and
   returns once the handler has: the barriers make the interrupt be taken
   before pwm_interrupt_returned, where the instruction counter of the
   emulator's plugin stops counting an interrupt. */
    .global raise_pwm_interrupt
    .type raise_pwm_interrupt, %function
    .thumb_func
raise_pwm_interrupt:
    ldr r0, =NVIC_ISER0
    movs r1, #(1 << PWM_IRQ)
    str r1, [r0]
    ldr r0, =NVIC_ISPR0
    str r1, [r0]
    dsb
    isb
    .global pwm_interrupt_returned
pwm_interrupt_returned:
    bx lr
    .size raise_pwm_interrupt, . - raise_pwm_interrupt
