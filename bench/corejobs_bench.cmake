# The core's job bodies (transcription and media import) with stand-in
# recogniser and decoder.
target_link_libraries(corejobs_bench PRIVATE core)
