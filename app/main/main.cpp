// The installer executable.
#include "app/startup.h"

int main(int argc, char** argv) { return processExitStatus(installerMain(argc, argv)); }
