#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "update/update.h"
#include "win/crypto.h"
#include "win/crypto_fake.h"
#include "win/scratch_fake.h"

extern char** environ;

namespace update {
namespace {

namespace fs = std::filesystem;

// A process running from P keeps its own file (its inode) through the swap
// and the cleanup after it, and ends with its own exit code.
TEST(SwapLinuxTest, AProcessRunningFromTheProgramSurvivesSwapAndCleanup) {
  win::ScratchDir dir("update-running");
  const std::string exe = dir.Join("slogar");
  fs::copy_file("/bin/sh", exe);
  fs::copy_file("/bin/true", exe + ".new");

  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  char arg0[] = "slogar", arg1[] = "-c", arg2[] = "read line; exit 7";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);

  auto files = win::NewExeFiles();
  ASSERT_FALSE(Swap(*files, exe, exe + ".new"));
  Cleanup(*files, exe);
  EXPECT_FALSE(fs::exists(exe + ".old"));

  ASSERT_EQ(::write(to_child[1], "\n", 1), 1);
  ::close(to_child[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(fs::file_size(exe), fs::file_size("/bin/true"));
}

// scripts/sign-update's signatures verify against the key it prints, over
// the manifest's exact bytes (r and s of any length, padded).
TEST(SignUpdateTest, TheSignaturesOfTheScriptVerify) {
  win::ScratchDir dir("sign-update");
  const std::string key = dir.Join("key.pem");
  ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out " + key).c_str()),
            0);
  for (int i = 0; i < 12; ++i) {
    const std::string manifest = dir.Join("version.json");
    const std::string bytes = "{\"linux\": null, \"n\": " + std::to_string(i) + "}\n";
    std::ofstream(manifest, std::ios::binary) << bytes;
    const std::string cmd = std::string(SLOGAR_SOURCE_DIR) + "/scripts/sign-update " + key + " " +
                            manifest + " > " + dir.Join("public.hex");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream pub_in(dir.Join("public.hex")), sig_in(manifest + ".sig", std::ios::binary);
    std::string pub_hex;
    pub_in >> pub_hex;
    std::stringstream sig;
    sig << sig_in.rdbuf();
    const std::string public_key = win::HexBytes(pub_hex);
    EXPECT_TRUE(win::VerifyP256(public_key, bytes, sig.str())) << i;
    EXPECT_FALSE(win::VerifyP256(public_key, bytes + " ", sig.str())) << i;
  }
}

}  // namespace
}  // namespace update
