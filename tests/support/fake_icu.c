/* A shared library under ICU's file name that has none of ICU's functions:
   with its folder first on LD_LIBRARY_PATH, the program cannot load ICU. */
int kelo_fake_icu(void) { return 0; }
