# The hotkey bench is a timed command of its own (an X display and a sound
# server must be there): it presses the hotkey through XTest and starts the
# microphone from the press. Its own main, not Google Benchmark's.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
set_property(TARGET hotkey_bench PROPERTY LINK_LIBRARIES core win PkgConfig::XTST)
