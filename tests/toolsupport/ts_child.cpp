// Helper program of the spawn tests: writes each argument on its own line to standard
// output; "--cat" then copies standard input to standard output; "--exit N" ends with N.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  int code = 0;
  bool cat = false;
  for (int i = 1; i < argc; i++) {
    printf("%s\n", argv[i]);
    if (strcmp(argv[i], "--exit") == 0 && i + 1 < argc) code = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--cat") == 0) cat = true;
  }
  if (cat) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, stdout);
  }
  return code;
}
