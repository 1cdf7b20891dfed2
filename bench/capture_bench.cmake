# The capture bench is a timed command of its own (a sound server must be
# running): it records from a source while it plays bursts into a sink, and
# reports latency and CPU use. Its own main, not Google Benchmark's.
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
set_property(TARGET capture_bench PROPERTY LINK_LIBRARIES core PkgConfig::PULSE_SIMPLE)
