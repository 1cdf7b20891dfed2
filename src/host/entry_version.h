// The program's version and build number.
#ifndef SLOGAR_HOST_ENTRY_VERSION_H_
#define SLOGAR_HOST_ENTRY_VERSION_H_

namespace host {

inline constexpr char kVersion[] = "1.3.6";
// Compared with the update manifest's build number.
inline constexpr int kBuild = 61;

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_VERSION_H_
