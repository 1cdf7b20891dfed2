# The media decoder lives in the win package.
target_link_libraries(media_bench PRIVATE win)
