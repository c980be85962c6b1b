/* Compiled as strict C99: hosts written in C include the same header. */
#include "invctl.h"

/* The declaration and the function-pointer type agree. */
invctl_simuser_fn invctl_c_host_entry(void);
invctl_simuser_fn invctl_c_host_entry(void) { return &simuser; }

/* The constants a host reads the block's signals with are C constant
 * expressions of type double: a host can size tables and initialise statics
 * with them, and a literal written as an int or a float would fail here. */
static const double invctl_c_host_constants[] = {INVCTL_VOLTAGE_BASE, INVCTL_CURRENT_BASE,
                                                 INVCTL_CARRIER_FREQUENCY, INVCTL_MARKER_HEIGHT};
typedef char invctl_c_constants_are_doubles[(sizeof(INVCTL_VOLTAGE_BASE) == sizeof(double) &&
                                             sizeof(INVCTL_CURRENT_BASE) == sizeof(double) &&
                                             sizeof(INVCTL_CARRIER_FREQUENCY) == sizeof(double) &&
                                             sizeof(INVCTL_MARKER_HEIGHT) == sizeof(double))
                                                ? 1
                                                : -1];
double invctl_c_host_constant(int k);
double invctl_c_host_constant(int k) { return invctl_c_host_constants[k]; }

/* The signal vectors' lengths are integer constant expressions. */
typedef char invctl_c_vector_lengths[INVCTL_NUM_INPUTS == 5 && INVCTL_NUM_OUTPUTS == 6 ? 1 : -1];
