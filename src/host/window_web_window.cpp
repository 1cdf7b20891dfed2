#include "host/window_web_window.h"

namespace host {

bool InsideBase(const std::string& uri, const std::string& base) {
  if (base.empty() || base.back() != '/') return false;
  if (uri.compare(0, base.size(), base) != 0) {
    // The base itself without its final slash names the same page.
    return uri.size() + 1 == base.size() && base.compare(0, uri.size(), uri) == 0;
  }
  return true;
}

}  // namespace host
