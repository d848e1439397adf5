/*
 * sonivox-render [--dls BANK.dls] IN.mid OUT.raw
 *
 * The benchmark's harness over Debian's libsonivox: renders a MIDI file with
 * the library's mobile DLS synthesiser (its built-in sound set, or BANK.dls
 * when given and accepted) into raw 16-bit PCM at the library's configured
 * rate, and prints that rate, the voices and the channels on stderr.
 * Exit status 0, 1 when a file cannot be read or written or the library
 * refuses the file, 2 for a wrong command line.
 */
/* The library is built with its DLS synthesiser; the header hides its
   collection loader behind this switch. */
#define DLS_SYNTHESIZER
#include <eas.h>
#include <eas_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Source {
  FILE* file;
  long size;
};

static int ReadAt(void* handle, void* buf, int offset, int size) {
  struct Source* s = (struct Source*)handle;
  if (offset < 0 || size < 0 || fseek(s->file, offset, SEEK_SET) != 0) return 0;
  return (int)fread(buf, 1, (size_t)size, s->file);
}

static int Size(void* handle) { return (int)((struct Source*)handle)->size; }

static int OpenSource(const char* path, struct Source* s, EAS_FILE* locator) {
  s->file = fopen(path, "rb");
  if (!s->file || fseek(s->file, 0, SEEK_END) != 0) return 0;
  s->size = ftell(s->file);
  if (s->size < 0 || s->size > 0x7FFFFFFF) return 0;
  locator->handle = s;
  locator->readAt = ReadAt;
  locator->size = Size;
  return 1;
}

int main(int argc, char** argv) {
  const char* dls = NULL;
  int i = 1;
  if (argc >= 2 && strcmp(argv[1], "--dls") == 0) {
    if (argc < 3) return 2;
    dls = argv[2];
    i = 3;
  }
  if (argc - i != 2) {
    fprintf(stderr, "usage: sonivox-render [--dls BANK.dls] IN.mid OUT.raw\n");
    return 2;
  }
  const S_EAS_LIB_CONFIG* config = EAS_Config();
  EAS_DATA_HANDLE eas = NULL;
  if (!config || EAS_Init(&eas) != EAS_SUCCESS) {
    fprintf(stderr, "sonivox-render: the library cannot start\n");
    return 1;
  }
  struct Source midi, bank;
  EAS_FILE midiLocator, bankLocator;
  EAS_HANDLE stream = NULL;
  /* A collection for every stream is loaded before any stream is open. */
  const char* set = "built-in";
  if (dls) {
    EAS_RESULT r = OpenSource(dls, &bank, &bankLocator)
                       ? EAS_LoadDLSCollection(eas, NULL, &bankLocator)
                       : -1;
    if (r == EAS_SUCCESS) {
      set = dls;
    } else {
      fprintf(stderr, "sonivox-render: %s: refused (%ld), the built-in set plays\n", dls, (long)r);
    }
  }
  if (!OpenSource(argv[i], &midi, &midiLocator) ||
      EAS_OpenFile(eas, &midiLocator, &stream) != EAS_SUCCESS) {
    fprintf(stderr, "sonivox-render: %s: not a playable MIDI file\n", argv[i]);
    return 1;
  }
  EAS_SetSynthPolyphony(eas, 0, 64);
  if (EAS_Prepare(eas, stream) != EAS_SUCCESS) {
    fprintf(stderr, "sonivox-render: %s: cannot be prepared\n", argv[i]);
    return 1;
  }
  FILE* out = fopen(argv[i + 1], "wb");
  if (!out) {
    fprintf(stderr, "sonivox-render: %s: cannot be written\n", argv[i + 1]);
    return 1;
  }
  EAS_I32 polyphony = 0;
  EAS_GetSynthPolyphony(eas, 0, &polyphony);
  fprintf(stderr, "sonivox-render: %ld Hz, %ld voices (of %ld), %ld channels, sound set %s\n",
          (long)config->sampleRate, (long)polyphony, (long)config->maxVoices,
          (long)config->numChannels, set);
  EAS_PCM* pcm = malloc(sizeof(EAS_PCM) * (size_t)config->mixBufferSize * (size_t)config->numChannels);
  if (!pcm) return 1;
  EAS_STATE state = EAS_STATE_READY;
  int ok = 1;
  while (ok && EAS_State(eas, stream, &state) == EAS_SUCCESS && state != EAS_STATE_STOPPED &&
         state != EAS_STATE_ERROR) {
    EAS_I32 made = 0;
    if (EAS_Render(eas, pcm, config->mixBufferSize, &made) != EAS_SUCCESS) break;
    ok = fwrite(pcm, sizeof(EAS_PCM) * (size_t)config->numChannels, (size_t)made, out) ==
         (size_t)made;
  }
  free(pcm);
  ok = fclose(out) == 0 && ok;
  EAS_CloseFile(eas, stream);
  EAS_Shutdown(eas);
  if (!ok) {
    fprintf(stderr, "sonivox-render: %s: cannot be written\n", argv[i + 1]);
    return 1;
  }
  return 0;
}
