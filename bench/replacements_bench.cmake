# The dictionary lives in the application core.
target_link_libraries(replacements_bench PRIVATE core)
