// Preloaded (LD_PRELOAD) into a dynamically linked tunrig, this stands in for PCRE2's compiler:
// every pattern fails to compile, as when memory runs out.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

extern "C" pcre2_code* pcre2_compile_8(PCRE2_SPTR, PCRE2_SIZE, uint32_t, int* errorCode,
                                       PCRE2_SIZE* errorOffset, pcre2_compile_context*) {
  *errorCode = PCRE2_ERROR_HEAP_FAILED;
  *errorOffset = 0;
  return nullptr;
}
