// Installing a 100 MB update from a loopback site (a Python file server in a
// process of its own): the signed manifest, the download with its digest,
// the swap; against a plain download of the same file (curl) followed by
// sha256sum. The install's peak memory above its idle state is measured in
// a child process of its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/clock.h"
#include "measure.h"
#include "update/update.h"
#include "win/crypto.h"
#include "win/crypto_fake.h"
#include "win/exe_files.h"
#include "win/http.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kBytes = 100'000'000;

std::string FileDigest(const std::string& path) {
  std::string hex;
  if (win::Sha256File(path, &hex)) std::abort();
  return hex;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The site's folder (version.json, its signature, a 100 MB "slogar") served
// by `python3 -m http.server` on a free port; both go when the program ends.
struct Site {
  fs::path dir = fs::temp_directory_path() / ("slogar-update-bench-" + std::to_string(getpid()));
  fs::path downloads = dir / "site" / "slogar" / "downloads";
  std::string exe = (dir / "program" / "slogar").string();
  std::string base;
  pid_t server = 0;

  Site() {
    fs::create_directories(downloads);
    fs::create_directories(dir / "program");
    const fs::path payload = downloads / "slogar";
    {
      std::ofstream out(payload, std::ios::binary | std::ios::trunc);
      std::string block(1 << 20, '\0');
      uint64_t x = 88172645463325252ull;
      for (int64_t done = 0; done < kBytes; done += static_cast<int64_t>(block.size())) {
        for (char& c : block) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          c = static_cast<char>(x & 0xff);
        }
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<int64_t>(block.size(), kBytes - done)));
      }
    }
    const std::string manifest =
        "{\"linux\": {\"version\": \"1.3.7\", \"build\": 62, \"files\": "
        "{\"slogar\": {\"sha256\": \"" +
        FileDigest(payload.string()) + "\", \"size\": " + std::to_string(kBytes) + "}}}}";
    WriteFile(downloads / "version.json", manifest);
    WriteFile(downloads / "version.json.sig", win::TestSign(manifest));

    const std::string cmd =
        "echo $$; exec /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 "
        "--directory '" +
        (dir / "site").string() + "' 2>/dev/null";
    FILE* out = popen(cmd.c_str(), "r");
    int port = 0;
    if (out == nullptr || std::fscanf(out, "%d", &server) != 1 ||
        std::fscanf(out, " Serving HTTP on 127.0.0.1 port %d", &port) != 1) {
      std::abort();
    }
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  ~Site() {
    if (server > 0) kill(server, SIGTERM);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Url() const { return base + "/slogar/downloads/slogar"; }
};

Site& TheSite() {
  static Site site;
  return site;
}

// One install over a small "old" program; the earlier copy is removed after.
base::Error InstallOnce(win::Http& http, win::ExeFiles& files) {
  Site& site = TheSite();
  WriteFile(site.exe, "старая сборка");
  update::Installer in;
  in.net = {&http, &base::SystemClock(), &base::SystemSleeper()};
  in.files = &files;
  in.site = update::SiteFor(site.base, win::TestPublicKey());
  in.current_build = 61;
  // Nothing on offer yet: the install's own check finds the build.
  update::Build offered, installed;
  base::Error err = update::InstallUpdate(in, site.exe, offered, &installed);
  update::Cleanup(files, site.exe);
  return err;
}

void BM_InstallUpdate100MB(benchmark::State& state) {
  TheSite();
  // The peak in a child made before the timed runs (whose freed memory the
  // allocator keeps), over the child's resident memory when it starts.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    auto http = win::NewHttp();
    auto files = win::NewExeFiles();
    const double idle = bench::ResidentBytes();
    const bool ok = InstallOnce(*http, *files).ok();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::string line = std::to_string(static_cast<double>(usage.ru_maxrss) * 1024 - idle);
    if (write(pipe_fds[1], line.data(), line.size()) < 0) _exit(1);
    _exit(ok ? 0 : 1);
  }
  close(pipe_fds[1]);
  char buf[64] = {};
  const ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0 || n <= 0) {
    state.SkipWithError("child");
    return;
  }
  auto http = win::NewHttp();
  auto files = win::NewExeFiles();
  for (auto _ : state) {
    if (InstallOnce(*http, *files)) state.SkipWithError("install");
  }
  state.counters["peak_above_idle_MiB"] = std::atof(buf) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_InstallUpdate100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlThenSha256sum(benchmark::State& state) {
  const std::string file = (TheSite().dir / "plain.bin").string();
  const std::string cmd =
      "curl -s -o '" + file + "' '" + TheSite().Url() + "' && sha256sum '" + file + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl or sha256sum");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_CurlThenSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
