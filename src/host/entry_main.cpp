/*
 * Passes the system's arguments on unchanged, wide on Windows, bytes elsewhere.
 */
#include "host/entry.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return host::MainWide(argc, argv); }
#else
int main(int argc, char** argv) { return host::Main(argc, argv); }
#endif
