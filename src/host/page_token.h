// The system's random bytes, behind RandomToken (page_bridge.h).
//
// Linux: getrandom; Windows: BCryptGenRandom with the system's preferred
// generator. Throws std::runtime_error when the system has none to give:
// nothing safe could be handed out instead. Thread-safe.
#ifndef SLOGAR_HOST_PAGE_TOKEN_H_
#define SLOGAR_HOST_PAGE_TOKEN_H_

#include <cstddef>

namespace host {

void RandomBytes(unsigned char* out, size_t n);

}  // namespace host

#endif  // SLOGAR_HOST_PAGE_TOKEN_H_
