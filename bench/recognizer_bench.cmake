# The recogniser's benchmark: the asr package over the real ONNX Runtime,
# with the counting table of the ort tests (to time the network runs) and a
# generated package of about the real model's compute.
set(bench_package ${PROJECT_BINARY_DIR}/fixtures/rnnt/bench)
add_custom_command(
  OUTPUT ${bench_package}/v3_e2e_rnnt_encoder.onnx
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/make_rnnt_fixtures.py --bench
          ${PROJECT_BINARY_DIR}/fixtures/rnnt
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_rnnt_fixtures.py
  COMMENT "Generating the benchmark transducer package")
add_custom_target(recognizer_bench_package DEPENDS ${bench_package}/v3_e2e_rnnt_encoder.onnx)
add_dependencies(recognizer_bench recognizer_bench_package)
target_sources(recognizer_bench PRIVATE ${PROJECT_SOURCE_DIR}/src/ort/shim_fake.cpp)
target_link_libraries(recognizer_bench PRIVATE asr ort)
target_compile_definitions(recognizer_bench PRIVATE SLOGAR_BENCH_PACKAGE="${bench_package}")
