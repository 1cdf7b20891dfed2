/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "host/page_token.h"

namespace host {

void RandomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw std::runtime_error("getrandom failed");
    got += static_cast<size_t>(r);
  }
}

}  // namespace host
