# Named for what it measures; the subtitles live in the export package.
target_link_libraries(subtitles_bench PRIVATE export)
