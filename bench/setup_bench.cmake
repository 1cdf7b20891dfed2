# The split benchmark makes its speaker network with the fixtures' generator.
target_compile_definitions(setup_bench PRIVATE SLOGAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
