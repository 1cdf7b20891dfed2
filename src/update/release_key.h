// The public half of the key that signs the site's version.json: a P-256
// point, 0x04 then X and Y (65 bytes). All zero until the release key is
// made (offline, never in this tree); updates are off while it is.
//
// Test builds take another key, as hex, from SLOGAR_TEST_UPDATE_KEY.
#ifndef SLOGAR_UPDATE_RELEASE_KEY_H_
#define SLOGAR_UPDATE_RELEASE_KEY_H_

#include <string>

namespace update {

// The key updates are checked against (65 bytes; all zero: none).
std::string ReleaseKey();

// Whether `key` is the all-zero placeholder (or empty).
bool NoKey(const std::string& key);

}  // namespace update

#endif  // SLOGAR_UPDATE_RELEASE_KEY_H_
