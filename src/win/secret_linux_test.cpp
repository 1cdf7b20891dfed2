// One contract for every SecretStore: the in-memory fake and the Secret
// Service backend on a real GNOME Keyring, run on a private D-Bus bus of the
// test's own (temporary HOME and XDG_RUNTIME_DIR; works headless and as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "win/secret.h"
#include "win/secret_fake.h"

namespace win {
namespace {

namespace fs = std::filesystem;

// A child process with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // our end of its stdin
  int out = -1;  // our end of its stdout

  // The child gets SIGTERM when the test process dies, even by a crash.
  static Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in_pipe[2], out_pipe[2];
    Child c;
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return c;
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t parent = getpid();
    c.pid = fork();
    if (c.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      int null = open("/dev/null", O_WRONLY);
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(null, 2);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    c.in = in_pipe[1];
    c.out = out_pipe[0];
    return c;
  }

  std::string ReadLine() const {
    std::string line;
    char ch;
    while (read(out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    return line;
  }

  void Stop() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    in = out = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// dbus-daemon without service activation (nothing starts behind the test's
// back) and gnome-keyring-daemon unlocked with a password on its stdin.
class Keyring {
 public:
  Keyring() {
    char tmpl[] = "/tmp/slogar-keyring-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    std::ofstream(root_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << root_.string()
                                      << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    env_ = {"HOME=" + (root_ / "home").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "PATH=/usr/bin:/bin"};
    bus_ = Child::Start({"dbus-daemon", "--nofork", "--print-address=1",
                         "--config-file=" + (root_ / "bus.conf").string()},
                        env_);
    if (bus_.pid <= 0) return;
    address_ = bus_.ReadLine();
    if (address_.empty()) return;
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    StartDaemon();
  }

  // A new keyring daemon on the same bus, unlocking the same keyring file.
  // (The bus stays: GLib keeps one session connection for the process.)
  void RestartDaemon() {
    keyring_.Stop();
    ready_ = false;
    StartDaemon();
  }
  ~Keyring() {
    keyring_.Stop();
    bus_.Stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  bool ready() const { return ready_; }

  // Points this process's session bus at the keyring's bus.
  void Use() const { setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

 private:
  void StartDaemon() {
    keyring_ = Child::Start(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env_);
    if (keyring_.pid <= 0) return;
    static const char kPassword[] = "проверка";
    if (write(keyring_.in, kPassword, sizeof kPassword - 1) < 0) return;
    close(keyring_.in);
    keyring_.in = -1;
    // The daemon takes its bus name after it has unlocked the keyring; until
    // then every call answers kErrNoKeyring.
    Use();
    std::unique_ptr<SecretStore> probe = NewSecretStore();
    for (int i = 0; i < 200 && !ready_; ++i) {
      std::string stored;
      if (probe->Protect("x", &stored).ok()) {
        ready_ = true;
        probe->Forget(stored).IgnoreError();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  fs::path root_;
  std::vector<std::string> env_;
  Child bus_, keyring_;
  std::string address_;
  bool ready_ = false;
};

// A store under test and a twin of it that has no password store to talk to.
struct Backend {
  const char* name;
  std::function<void()> start;
  std::function<std::unique_ptr<SecretStore>()> make;
  std::function<std::unique_ptr<SecretStore>()> make_unreachable;
};

void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

// One bus and keyring for the whole test process, started on first use.
Keyring& TheKeyring() {
  static Keyring keyring;
  return keyring;
}

class SecretContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    GetParam().start();
    store_ = GetParam().make();
    ASSERT_NE(store_, nullptr) << "the password store did not start";
  }

  std::unique_ptr<SecretStore> store_;
};

TEST_P(SecretContract, RevealGivesBackWhatProtectKept) {
  const std::string key = "sk-Ключ доступа №1 ✓";
  std::string stored;
  ASSERT_TRUE(store_->Protect(key, &stored).ok());
  EXPECT_TRUE(stored.starts_with("secret:")) << stored;
  EXPECT_TRUE(IsProtectedText(stored));
  EXPECT_EQ(stored.find("Ключ"), std::string::npos);
  std::string plain;
  ASSERT_TRUE(store_->Reveal(stored, &plain).ok());
  EXPECT_EQ(plain, key);
}

TEST_P(SecretContract, EachProtectMakesItsOwnEntry) {
  std::string a, b, plain;
  ASSERT_TRUE(store_->Protect("один", &a).ok());
  ASSERT_TRUE(store_->Protect("два", &b).ok());
  EXPECT_NE(a, b);
  ASSERT_TRUE(store_->Reveal(a, &plain).ok());
  EXPECT_EQ(plain, "один");
  ASSERT_TRUE(store_->Forget(b).ok());
  EXPECT_TRUE(store_->Reveal(b, &plain).Is(kErrSecretMissing));
  ASSERT_TRUE(store_->Reveal(a, &plain).ok()) << "forgetting one entry keeps the others";
  EXPECT_EQ(plain, "один");
  EXPECT_TRUE(store_->Forget(b).ok()) << "an entry that is gone already";
}

TEST_P(SecretContract, UnknownTextsAreMissing) {
  for (const char* stored :
       {"secret:0123456789abcdef01234567", "dpapi:AQAAANCMnd8BFdER", "sk-plain"}) {
    SCOPED_TRACE(stored);
    std::string plain = "old";
    EXPECT_TRUE(store_->Reveal(stored, &plain).Is(kErrSecretMissing));
    EXPECT_EQ(plain, "");
  }
}

TEST_P(SecretContract, NoPasswordStoreSaysSoOnEveryCall) {
  std::unique_ptr<SecretStore> store = GetParam().make_unreachable();
  std::string stored = "unchanged", plain;
  base::Error err = store->Protect("ключ", &stored);
  EXPECT_TRUE(err.Is(kErrNoKeyring));
  EXPECT_EQ(err.text(),
            "нет хранилища паролей (Secret Service): ключ не сохранён и забудется при выходе");
  EXPECT_EQ(stored, "unchanged");
  EXPECT_TRUE(store->Reveal("secret:0123", &plain).Is(kErrNoKeyring));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SecretContract,
    ::testing::Values(Backend{"Fake", [] {}, [] { return std::make_unique<FakeSecretStore>(); },
                              [] {
                                auto store = std::make_unique<FakeSecretStore>();
                                store->set_available(false);
                                return store;
                              }},
                      Backend{"GnomeKeyring", [] { TheKeyring(); },
                              []() -> std::unique_ptr<SecretStore> {
                                if (!TheKeyring().ready()) return nullptr;
                                TheKeyring().Use();
                                return NewSecretStore();
                              },
                              // A session without a bus.
                              [] {
                                unsetenv("DBUS_SESSION_BUS_ADDRESS");
                                unsetenv("XDG_RUNTIME_DIR");
                                return NewSecretStore();
                              }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

TEST(SecretServiceStore, ALockedKeyringIsNoStore) {
  Keyring& keyring = TheKeyring();
  ASSERT_TRUE(keyring.ready());
  keyring.Use();
  std::unique_ptr<SecretStore> store = NewSecretStore();
  std::string stored, plain;
  ASSERT_TRUE(store->Protect("ключ", &stored).ok());

  // Lock the default collection, as a screen lock or a logout would.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_TRUE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error));
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  secret_service_disconnect();
  g_clear_error(&error);

  // No password prompt is waited for: the store is simply not there.
  EXPECT_TRUE(store->Protect("ключ", &stored).Is(kErrNoKeyring));
  EXPECT_TRUE(store->Reveal(stored, &plain).Is(kErrNoKeyring));

  keyring.RestartDaemon();  // unlocked again for the other tests
  ASSERT_TRUE(keyring.ready());
  EXPECT_TRUE(NewSecretStore()->Reveal(stored, &plain).ok()) << "the entry outlives a restart";
  EXPECT_EQ(plain, "ключ");
}

TEST(SecretServiceStore, ProtectedTextsAreRecognised) {
  EXPECT_TRUE(IsProtectedText("secret:abc"));
  EXPECT_TRUE(IsProtectedText("dpapi:AQAA"));
  EXPECT_FALSE(IsProtectedText("sk-secret:abc"));
  EXPECT_FALSE(IsProtectedText(""));
}

}  // namespace
}  // namespace win
