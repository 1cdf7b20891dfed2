/* Stand-ins for the ONNX Runtime library that Load must refuse:
   FAKE_NO_BASE: OrtGetApiBase returns NULL;
   otherwise: the base's GetApi returns NULL for every version. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
} FakeApiBase;

#ifndef FAKE_NO_BASE
static const void* NoApi(uint32_t version) {
  (void)version;
  return NULL;
}

static const char* Version(void) { return "0.0.0"; }
#endif

#ifdef FAKE_NO_BASE
const FakeApiBase* OrtGetApiBase(void) { return NULL; }
#else
static const FakeApiBase kBase = {NoApi, Version};
const FakeApiBase* OrtGetApiBase(void) { return &kBase; }
#endif
