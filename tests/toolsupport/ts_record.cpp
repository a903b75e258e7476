// Recording stand-in for the archiver tests, installed under the names of the programs it
// stands for ("lib", "ar", "ranlib"). It appends one line to the file named by TS_RECORD:
// its name and arguments separated by '|'. "/list" prints the lines of TS_LISTING;
// "/OUT:<file>" creates the file; with TS_APPEND_MEMBERS the members named after the
// library (third argument) are appended to it. TS_EXIT gives the exit code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const char* record = getenv("TS_RECORD");
  if (record) {
    FILE* f = fopen(record, "a");
    if (f) {
      const char* name = strrchr(argv[0], '/');
      fputs(name ? name + 1 : argv[0], f);
      for (int i = 1; i < argc; i++) fprintf(f, "|%s", argv[i]);
      fputc('\n', f);
      fclose(f);
    }
  }
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "/list") == 0 && getenv("TS_LISTING")) fputs(getenv("TS_LISTING"), stdout);
    if (strncmp(argv[i], "/OUT:", 5) == 0) {
      FILE* f = fopen(argv[i] + 5, "w");
      if (f) {
        for (int j = i + 1; j < argc; j++) fprintf(f, "%s\n", argv[j]);
        fclose(f);
      }
    }
  }
  if (getenv("TS_APPEND_MEMBERS") && argc > 3 && strcmp(argv[1], "/NOLOGO") == 0 && strncmp(argv[2], "/OUT:", 5) != 0 &&
      strncmp(argv[2], "/EXTRACT:", 9) != 0) {
    FILE* f = fopen(argv[2], "a");
    if (f) {
      for (int j = 3; j < argc; j++) fprintf(f, "%s\n", argv[j]);
      fclose(f);
    }
  }
  return getenv("TS_EXIT") ? atoi(getenv("TS_EXIT")) : 0;
}
