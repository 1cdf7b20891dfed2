// Test-only: the generated audio fixtures (tools/make_audio_fixtures.py,
// run by the build into <build>/fixtures/audio).
#ifndef SLOGAR_ASR_FIXTURES_TESTING_H_
#define SLOGAR_ASR_FIXTURES_TESTING_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/files.h"

namespace asr::testing {

inline std::string FixturePath(const std::string& name) {
  return std::string(SLOGAR_BINARY_DIR) + "/fixtures/audio/" + name;
}

// A failed read marks the running test as failed but does not stop it; the caller still gets a
// string.
inline std::string ReadFixture(const std::string& name) {
  std::string bytes;
  auto err = win::ReadFile(FixturePath(name), &bytes);
  EXPECT_TRUE(err.ok()) << err.text();
  return bytes;
}

// The files hold raw floats in the machine's own byte order. Bytes past the last whole float are
// dropped: 10 bytes give 2 values.
inline std::vector<float> ReadFloats(const std::string& name) {
  std::string bytes = ReadFixture(name);
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

}  // namespace asr::testing

#endif  // SLOGAR_ASR_FIXTURES_TESTING_H_
