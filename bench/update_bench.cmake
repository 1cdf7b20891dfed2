# The release key's stand-in that signs the bench's manifest (win_fakes).
target_link_libraries(update_bench PRIVATE win_fakes)
