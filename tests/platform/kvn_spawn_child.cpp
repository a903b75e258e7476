// Helper child for the spawn tests of the OS layer. Its first argument picks what it does:
//   exit N      ends with status N
//   args        writes every later argument to standard output, each followed by a NUL
//   cat         copies standard input to standard output
//   env NAME    writes the value of NAME (nothing when unset)
//   kill        ends itself with SIGKILL
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* mode = argv[1];
  if (strcmp(mode, "exit") == 0 && argc == 3) return atoi(argv[2]);
  if (strcmp(mode, "args") == 0) {
    for (int i = 2; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
    return 0;
  }
  if (strcmp(mode, "cat") == 0) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (strcmp(mode, "env") == 0 && argc == 3) {
    const char* v = getenv(argv[2]);
    if (v) fputs(v, stdout);
    return 0;
  }
  if (strcmp(mode, "kill") == 0) raise(SIGKILL);
  return 101;
}
