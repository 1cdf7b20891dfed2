// Test-only: a llama.cpp release on a loopback server. The listing and the
// assets are served by a win::TestFiles; the engine's tarball is made at
// test time (setup_fakes) in the layout of the public Linux build: one
// folder with the server, its libraries and their version-name links.
//
//   setup::WriteTestArchive(tgz, setup::TestFormat::kTarGz, localllm::EngineEntries("b1"));
//   localllm::FakeRelease release("b1");
//   release.Add("llama-b1-bin-ubuntu-x64.tar.gz", tgz);
//   localllm::EngineSource source = release.Source();   // pins every asset
#ifndef SLOGAR_LOCALLLM_RELEASE_TESTING_H_
#define SLOGAR_LOCALLLM_RELEASE_TESTING_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "localllm/install.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"

namespace localllm {

// The server's entries of a tarball for release `tag`.
inline std::vector<setup::TestEntry> EngineEntries(const std::string& tag) {
  const std::string top = "llama-" + tag + "/";
  setup::TestEntry server(top + "llama-server", "#!/bin/sh\necho llama-server\n");
  server.perm = 0755;
  setup::TestEntry lib(top + "libllama.so.0.0.1", "llama library");
  lib.perm = 0755;
  return {{top, "", "", setup::TestEntry::kDir},
          server,
          lib,
          {top + "libllama.so.0", "", "libllama.so.0.0.1", setup::TestEntry::kSymlink},
          {top + "libllama.so", "", "libllama.so.0", setup::TestEntry::kSymlink},
          {top + "libggml-cpu-haswell.so", "ggml cpu"},
          {top + "LICENSE", "MIT"}};
}

// The build of this system's rules in release `tag`, and an engine archive
// of that kind (a zip with the server in a subfolder on Windows, the
// tarball elsewhere) written to `path`.
inline std::string NativeBuild(const std::string& tag) {
  return "llama-" + tag + "-bin-" +
         (NativeRules().zip ? std::string("win-cpu-x64.zip") : std::string("ubuntu-x64.tar.gz"));
}
inline void WriteNativeEngine(const std::string& path, const std::string& tag) {
  if (NativeRules().zip) {
    setup::WriteTestArchive(
        path, setup::TestFormat::kZip,
        {{"build/bin/llama-server.exe", "server"}, {"build/bin/libllama.so", "llama library"}});
  } else {
    setup::WriteTestArchive(path, setup::TestFormat::kTarGz, EngineEntries(tag));
  }
}

class FakeRelease {
 public:
  explicit FakeRelease(std::string tag) : tag_(std::move(tag)) {
    win::ClearProxyEnv();
    server_ = win::TestServer::Start(
        [this](const win::TestRequest& r) {
          if (r.target == ListingPath() && !listing_override_.empty()) {
            win::TestReply reply;
            reply.status = listing_status_;
            reply.body = listing_override_;
            return reply;
          }
          return files_.Answer(r);
        },
        false);
    Publish();
  }
  ~FakeRelease() { server_->Stop(); }

  // An asset with the bytes of the file at `path`; pinned with their
  // digest unless `pinned` is false.
  void Add(const std::string& name, const std::string& path, bool pinned = true) {
    assets_.push_back(name);
    files_.Put("/download/" + name, setup::ReadAll(path));
    if (pinned) pins_[name] = setup::FileSha256(path);
    Publish();
  }
  // Pins `name` to another digest (a tampered archive).
  void Pin(const std::string& name, const std::string& sha256) { pins_[name] = sha256; }
  // Answers the listing with this instead.
  void SetListing(int status, std::string body) {
    listing_status_ = status;
    listing_override_ = std::move(body);
  }

  EngineSource Source() const {
    EngineSource s;
    s.api = server_->Url("");
    s.release = tag_;
    s.pins = pins_;
    return s;
  }
  // The test file SLOGAR_TEST_ENGINE names, as text.
  std::string TestFile() const {
    base::Json pins = base::Json::object();
    for (const auto& [name, digest] : pins_) pins[name] = digest;
    return base::Dump(base::Json{{"github", server_->Url("")}, {"release", tag_}, {"pins", pins}});
  }
  std::string ListingPath() const { return "/repos/ggml-org/llama.cpp/releases/tags/" + tag_; }
  // The paths asked for, in order.
  std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (const win::TestRequest& r : server_->Requests()) out.push_back(r.target);
    return out;
  }
  win::TestServer& server() { return *server_; }

 private:
  void Publish() {
    base::Json assets = base::Json::array();
    for (const std::string& name : assets_)
      assets.push_back(
          {{"name", name}, {"browser_download_url", server_->Url("/download/" + name)}});
    files_.Put(ListingPath(), base::Dump(base::Json{{"tag_name", tag_}, {"assets", assets}}));
  }

  const std::string tag_;
  win::TestFiles files_;
  std::unique_ptr<win::TestServer> server_;
  std::vector<std::string> assets_;
  std::map<std::string, std::string> pins_;
  int listing_status_ = 200;
  std::string listing_override_;
};

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_RELEASE_TESTING_H_
