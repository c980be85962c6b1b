/* A program that links the block, as one outside this project builds it
 * against an installed invctl (pkg-config or find_package): the worked
 * example's 151 calls at dt = 1 us, each printed row one of its table's,
 * as "call out[0] ... out[5]" with every double in 17 digits. */
#include <invctl.h>
#include <stdio.h>

int main(void) {
    const double dt = 1e-6;
    const double in[5] = {50.0, 155.5, 2.0, 400.0, 100.0};
    const int shown[] = {50, 51, 100, 101, 150, 151};
    size_t next = 0;
    for (int k = 1; k <= 151; ++k) {
        double out[6];
        simuser(k * dt, dt, in, out);
        if (next < sizeof shown / sizeof shown[0] && k == shown[next]) {
            printf("%d", k);
            for (int i = 0; i < 6; ++i) printf(" %.17g", out[i]);
            printf("\n");
            ++next;
        }
    }
    return 0;
}
