/*
 * Tells protected texts from plain ones by their prefix alone.
 */
#include "win/secret.h"

namespace win {

bool IsProtectedText(std::string_view stored) {
  return stored.starts_with("secret:") || stored.starts_with("dpapi:");
}

}  // namespace win
