/* Runs a libFuzzer entry point over seed files (and a few built-in inputs) when the
 * build has no libFuzzer, so every fuzz target is at least exercised by the tests. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int run_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return 1;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  uint8_t *buf = malloc(n > 0 ? (size_t)n : 1);
  size_t got = fread(buf, 1, (size_t)(n > 0 ? n : 0), f);
  fclose(f);
  LLVMFuzzerTestOneInput(buf, got);
  free(buf);
  return 0;
}

static int run_path(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return 1;
  if (!S_ISDIR(st.st_mode)) return run_file(path);
  DIR *d = opendir(path);
  if (!d) return 1;
  struct dirent *e;
  char full[4096];
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    snprintf(full, sizeof full, "%s/%s", path, e->d_name);
    run_path(full);
  }
  closedir(d);
  return 0;
}

int main(int argc, char **argv) {
  /* Deterministic pseudo-random inputs so an empty corpus still exercises the target. */
  uint32_t s = 12345;
  uint8_t buf[4096];
  for (int round = 0; round < 2000; round++) {
    size_t n = (size_t)(round * 7) % sizeof buf;
    for (size_t i = 0; i < n; i++) {
      s = s * 1664525u + 1013904223u;
      buf[i] = (uint8_t)(s >> 24);
    }
    LLVMFuzzerTestOneInput(buf, n);
  }
  for (int i = 1; i < argc; i++) run_path(argv[i]);
  printf("replayed\n");
  return 0;
}
