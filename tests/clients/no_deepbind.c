// Loaded before the sanitizer runtime into PHP, which opens its extensions with RTLD_DEEPBIND:
// the runtime refuses that flag, so it is dropped and the extension binds as any library does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

// Exported past the build's hidden default, or the loader would not see it.
__attribute__((visibility("default"))) void* dlopen(const char* file, int flags) {
  static void* (*next)(const char*, int);
  if (next == NULL) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next(file, flags & ~RTLD_DEEPBIND);
}
