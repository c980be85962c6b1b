// The library's boundary: the exported step entry and, on Windows, the loader
// entry.

#include "controller/step.h"
#include "invctl.h"

namespace {

// The library's only state. constinit: initialised at compile time, so
// loading the library runs no code, and a reload is the only reset.
constinit invctl::ControllerState g_state{};

}  // namespace

extern "C" INVCTL_EXPORT void INVCTL_CALL simuser(double t, double dt, const double* in,
                                                  double* out) {
    invctl::controller_step(g_state, t, dt, in, out);
}

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>

// Nothing to set up or tear down for any reason: the state is already in its
// initial values when the image is mapped.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
