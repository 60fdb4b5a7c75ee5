/* The floor of a process start for the peers' benchmark: a C program that
   does nothing. */
int main(void) { return 0; }
