/*
 * Fills a buffer from the system generator in pieces of at most 1 MiB, because the call takes a
 * ULONG length while n is a size_t; a failed lookup or call throws.
 */
#include <algorithm>
#include <stdexcept>

#include "host/page_token.h"
#include "win/bcrypt_windows.h"

namespace host {

void RandomBytes(unsigned char* out, size_t n) {
  // The system's generator: no algorithm handle to open or keep.
  const win::BcryptApi* bcrypt = nullptr;
  if (base::Error err = win::BcryptApi::Get(&bcrypt)) throw std::runtime_error(err.text());
  while (n > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 20));
    if (!BCRYPT_SUCCESS(bcrypt->GenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("BCryptGenRandom failed");
    }
    out += chunk;
    n -= chunk;
  }
}

}  // namespace host
