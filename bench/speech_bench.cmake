# Speech recognition at real size: the recogniser, the transcription job and
# the App with the real ONNX Runtime, on a package shaped like the real one
# that tools/make_gigaam_bench.py makes on first use (never in the tests).
target_sources(speech_bench PRIVATE
  ${PROJECT_SOURCE_DIR}/src/ort/shim_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/core/installer_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/core/capture_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/win/secret_fake.cpp
  ${PROJECT_SOURCE_DIR}/src/win/scratch_fake.cpp)
target_link_libraries(speech_bench PRIVATE asr ort core)
target_compile_definitions(speech_bench PRIVATE SLOGAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
