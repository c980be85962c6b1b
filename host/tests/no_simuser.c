/* A well-formed shared library that lacks the block's entry. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    void simulate(double t, double dt, const double* in, double* out) {
    (void)t;
    (void)dt;
    out[0] = in[0];
}
