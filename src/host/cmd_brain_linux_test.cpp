// `slogar brain` with the brain "on this computer", run as a user would, with
// SLOGAR_TEST_ENGINE pointing the program's engine at fake-llm.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "core/config.h"
#include "localllm/manager_testing.h"
#include "win/files.h"
#include "win/http_testserver.h"
#include "win/process.h"
#include "win/scratch_fake.h"

namespace host {
namespace {

const std::string kSlogar = SLOGAR_BINARY_DIR "/src/host/slogar";

// Runs the whole path through a shell: settings, a model file and an engine description are laid
// out in a scratch folder, then the real program is started and its answer and its cleanup are
// checked.
TEST(BrainCommandLinuxTest, LocalEngineAnswersAndIsGoneAfterwards) {
  win::ClearProxyEnv();
  win::ScratchDir data("brain-local");
  core::Config cfg = core::DefaultConfig(4);
  cfg.brain_mode = core::BrainMode::kLocal;
  cfg.local_model = "m";
  ASSERT_TRUE(core::Save(cfg, data.path()).ok());
  ASSERT_TRUE(win::MakeDirs(data.Join("brain/models")).ok());
  // The name matches `local_model` above, and the contents are the answer the fake engine is
  // expected to give back.
  ASSERT_TRUE(win::WriteFileAtomic(data.Join("brain/models/m.gguf"),
                                   R"({"answer": "- хлеб\n- молоко"})", 0644)
                  .ok());
  const int port = localllm::FreePort();
  ASSERT_TRUE(win::WriteFileAtomic(data.Join("engine.json"),
                                   "{\"exe\": \"" + localllm::kFakeEngine +
                                       "\", \"port\": " + std::to_string(port) + "}",
                                   0644)
                  .ok());

  // Orphans come to this process: an engine left behind would show.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  win::LogFile out;
  ASSERT_TRUE(win::LogFile::Create(data.Join("out.txt"), 0644, &out).ok());
  win::Process sh;
  // With `sh -c` the arguments after the script become $0 and $1, so the paths need no quoting
  // inside it. The pipeline's exit status is that of slogar, its last command.
  ASSERT_TRUE(win::Process::Start({"/bin/sh",
                                   {"-c",
                                    "printf 'Купить хлеб и молоко.' | \"$0\" brain --dir \"$1\" "
                                    "'сделай списком' 2>\"$1/err.txt\"",
                                    kSlogar, data.path()},
                                   {{"SLOGAR_TEST_ENGINE", data.Join("engine.json")}},
                                   &out},
                                  &sh)
                  .ok());
  EXPECT_TRUE(sh.Wait().ok());
  std::string answer, err, server_log;
  ASSERT_TRUE(win::ReadFile(data.Join("out.txt"), &answer).ok());
  // Read errors are ignored here because the checks on the contents below report the problem with
  // more context.
  win::ReadFile(data.Join("err.txt"), &err).IgnoreError();
  win::ReadFile(data.Join("brain/llama-server.log"), &server_log).IgnoreError();
  EXPECT_EQ(answer, "- хлеб\n- молоко\n") << err << server_log;
  EXPECT_NE(err.find("Запускаю m.gguf…"), std::string::npos) << err;

  // The command ended its engine itself: nothing was left to this process.
  const size_t at = server_log.find("\"pid\":");
  ASSERT_NE(at, std::string::npos) << server_log;
  // `"pid":` is 6 characters long, so the number starts at `at + 6`; atoi stops at the first
  // character that is not a digit.
  const int pid = std::atoi(server_log.c_str() + at + 6);
  int status = 0;
  // As a subreaper this process would inherit an orphaned engine, and waitpid would then return 0
  // while it runs or its pid once it has died. Only -1 with ECHILD means there is no such child.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(localllm::Gone(pid));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace host
