/*
 * invctl: digital controller of one single-phase inverter leg, as a
 * circuit-simulator DLL block.
 *
 * The simulator loads the library, resolves `simuser` and calls it once per
 * time step. This header is valid C (C99 and later) and C++.
 */
#ifndef INVCTL_H
#define INVCTL_H

/* The one export macro. Only the library defines INVCTL_BUILDING_LIBRARY; for
 * hosts the declaration below is a plain prototype. */
#if defined(INVCTL_BUILDING_LIBRARY)
#  if defined(_WIN32)
#    define INVCTL_EXPORT __declspec(dllexport)
#  else
#    define INVCTL_EXPORT __attribute__((visibility("default")))
#  endif
#else
#  define INVCTL_EXPORT
#endif

/* The caller removes the arguments (cdecl) on 32-bit Windows. Spelled out so a
 * host compiled with another default convention (/Gz, /Gr) still calls the
 * block correctly; elsewhere there is only one convention. */
#if defined(_WIN32)
#  define INVCTL_CALL __cdecl
#else
#  define INVCTL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of doubles read from `in` and written to `out`. */
#define INVCTL_NUM_INPUTS 5
#define INVCTL_NUM_OUTPUTS 6

/* The block's fixed parameters that a host needs to read its signals: the
 * bases of its per-unit values (out[1] times INVCTL_CURRENT_BASE is the
 * current reference in A; out[2] and out[3] times INVCTL_VOLTAGE_BASE are
 * volts), the frequency of its carrier (a period of trunc((1 / frequency) /
 * dt) steps, sampling at the counter's valley and at half that, its peak),
 * and the value of out[5] in a sampling call. */
#define INVCTL_VOLTAGE_BASE 311.0        /* V */
#define INVCTL_CURRENT_BASE 20.0         /* A */
#define INVCTL_CARRIER_FREQUENCY 10000.0 /* Hz */
#define INVCTL_MARKER_HEIGHT 50.0

/*
 * Advances the controller by one simulation step.
 *
 * Call context: once per simulation step, from one thread at a time, in
 * order of simulation time. All calls share the library's single controller
 * state, which lives from load to unload; there is no reset.
 *
 *   t    simulation time of this step, s (any value; only its ordering
 *        against the soft-start end matters)
 *   dt   simulation time step, s; zero, negative, NaN or tiny steps are
 *        accepted and simply stop the carrier from ever sampling
 *   in   5 readable doubles: [0] reference frequency Hz, [1] voltage
 *        reference V, [2] inductor current A, [3] DC-bus voltage V,
 *        [4] capacitor voltage V. Never written. Zero, infinite or NaN values
 *        propagate by IEEE-754 rules; nothing is validated or clamped.
 *   out  6 writable doubles, all written on every call: [0] modulation uk,
 *        [1] current reference ui (pu), [2] ramped reference rd (pu),
 *        [3] voltage error e (pu), [4] carrier counter, [5] INVCTL_MARKER_HEIGHT
 *        in a sampling call, else 0.0. Never read.
 */
INVCTL_EXPORT void INVCTL_CALL simuser(double t, double dt, const double* in, double* out);

/* For hosts that resolve the entry at run time (dlsym, GetProcAddress). */
typedef void(INVCTL_CALL* invctl_simuser_fn)(double t, double dt, const double* in, double* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* INVCTL_H */
