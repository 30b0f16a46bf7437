/* A library the agreement test's dependent module is linked against and never finds. */
int ZtagreeAbsent(void) { return 2; }
