# The session benchmark runs the App on the core's fakes, which a release
# tree does not build as a library.
target_sources(core_bench PRIVATE
  ${PROJECT_SOURCE_DIR}/src/core/recognizer_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/core/installer_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/core/capture_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/win/secret_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/win/scratch_fake.cpp)
