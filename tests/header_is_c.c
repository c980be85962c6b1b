/* Compiled as strict C99: hosts written in C include the same header. */
#include "invctl.h"

/* The declaration and the function-pointer type agree. */
invctl_simuser_fn invctl_c_host_entry(void);
invctl_simuser_fn invctl_c_host_entry(void) { return &simuser; }
