// The program the end-to-end tests run: the program users get, with the fake
// recogniser, capture and installer when SLOGAR_FAKE_ASR names a phrase file.
#include "core/asr_fake.h"
#include "host/entry.h"

namespace {
void WithFakes(core::App::Deps* deps) { core::ApplyFakeAsr(deps); }
}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return host::MainWide(argc, argv, WithFakes); }
#else
int main(int argc, char** argv) { return host::Main(argc, argv, WithFakes); }
#endif
