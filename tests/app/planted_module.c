/* A user's module for the window-module trap tests: loading it creates the
 * file named by ZYNDO_PLANTED_PROOF, the proof that its code ran. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted(void) {
    const char* proof = getenv("ZYNDO_PLANTED_PROOF");
    if (proof == NULL) return;
    const int fd = open(proof, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

__attribute__((visibility("default"))) int zyndoGraphicalModuleInit(int interface) {
    (void)interface;
    return 0;
}
