# The diarization networks over the real ONNX Runtime. Their stand-ins, of the
# real networks' size and shape, are written on first use by
# tools/make_bench_trunk.py and tools/make_bench_segmentation.py into
# ~/.cache/slogar/bench (never at build time).
target_sources(diarize_trunk_bench PRIVATE ${PROJECT_SOURCE_DIR}/src/ort/shim_fake.cpp)
target_link_libraries(diarize_trunk_bench PRIVATE diarize ort)
target_compile_definitions(
  diarize_trunk_bench
  PRIVATE SLOGAR_TRUNK_TOOL="${PROJECT_SOURCE_DIR}/tools/make_bench_trunk.py"
          SLOGAR_SEGMENTATION_TOOL="${PROJECT_SOURCE_DIR}/tools/make_bench_segmentation.py"
          SLOGAR_FIXTURE_TOOL="${PROJECT_SOURCE_DIR}/tools/gen_diarize_fixtures.py"
          SLOGAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
