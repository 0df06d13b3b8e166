/* The least a program can do for item 5, for scale: Intel HEX files (types 00, 01 and 02,
   placed as item 5 places them, wrap within the segment included) into a 1-Mbyte image of
   0xFF held in memory, written with one write. 64-KiB reads, memchr for the line ends, a
   table for the digits; no checks beyond what keeps it inside its buffers.

       bare_decoder OUT HEX...      (exit status 0, or 1 with a word on stderr) */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define IMAGE_SIZE 0x100000
#define CHUNK 65536

static unsigned char digit[256];

static unsigned pair(const char *p) {
  return (unsigned)digit[(unsigned char)p[0]] << 4 | digit[(unsigned char)p[1]];
}

/* One record's text after the ':'; returns 1 at the end record. */
static int record(const char *t, size_t n, unsigned char *image, uint32_t *segment) {
  if (n < 8) return 0;
  unsigned count = pair(t);
  switch (t[7]) {
    case '0': {
      if (n < 8 + 2 * (size_t)count) return 0;
      uint32_t offset = pair(t + 2) << 8 | pair(t + 4);
      for (unsigned k = 0; k < count; ++k) {
        uint32_t at = *segment * 16 + ((offset + k) & 0xFFFF);
        if (at < IMAGE_SIZE) image[at] = (unsigned char)pair(t + 8 + 2 * k);
      }
      return 0;
    }
    case '1':
      return 1;
    case '2':
      if (n >= 12) *segment = pair(t + 8) << 8 | pair(t + 10);
      return 0;
    default:
      return 0;
  }
}

static int decode(const char *path, unsigned char *image, char *buf) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  uint32_t segment = 0;
  size_t have = 0;
  for (;;) {
    ssize_t got = read(fd, buf + have, CHUNK);
    if (got < 0) break;
    have += (size_t)got;
    char *p = buf, *end = buf + have;
    for (;;) {
      char *colon = memchr(p, ':', (size_t)(end - p));
      if (colon == NULL) {
        p = end;
        break;
      }
      char *eol = memchr(colon, '\n', (size_t)(end - colon));
      if (eol == NULL && got > 0) {
        p = colon;
        break;
      }
      size_t n = (size_t)((eol ? eol : end) - colon - 1);
      if (record(colon + 1, n, image, &segment)) {
        close(fd);
        return 0;
      }
      p = eol ? eol + 1 : end;
    }
    have = (size_t)(end - p);
    memmove(buf, p, have);
    if (got == 0) break;
  }
  close(fd);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: bare_decoder OUT HEX...\n", stderr);
    return 1;
  }
  for (int c = 0; c < 256; ++c) {
    int u = c >= 'a' && c <= 'z' ? c - 32 : c;
    digit[c] = (unsigned char)(u > '9' ? u - 0x37 : u - 0x30);
  }
  unsigned char *image = malloc(IMAGE_SIZE);
  char *buf = malloc(2 * CHUNK);
  if (image == NULL || buf == NULL) return 1;
  memset(image, 0xFF, IMAGE_SIZE);
  for (int i = 2; i < argc; ++i) {
    if (decode(argv[i], image, buf) != 0) {
      fprintf(stderr, "bare_decoder: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 1;
  for (size_t done = 0; done < IMAGE_SIZE;) {
    ssize_t n = write(out, image + done, IMAGE_SIZE - done);
    if (n <= 0) return 1;
    done += (size_t)n;
  }
  return close(out) == 0 ? 0 : 1;
}
