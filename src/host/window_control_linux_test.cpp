/*
 * Checks the channel against real descriptors: the line format, the matching of answers to
 * questions, and which environment values are accepted. Harness holds one end of a socket pair and
 * gives the other to a ControlChannel, so a test can play both sides, using a second thread where
 * Ask() would block.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "host/window_control.h"

namespace host {
namespace {

// The harness's end of the channel.
class Harness {
 public:
  Harness() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The channel owns fds[0] and closes it; this class closes only fds[1].
    channel_ = std::make_unique<ControlChannel>(fds[0], fds[0]);
    fd_ = fds[1];
  }
  ~Harness() {
    if (fd_ >= 0) close(fd_);
  }
  // Reads byte by byte so that nothing after the newline is taken from the next line.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(fd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Write(const std::string& text) {
    EXPECT_EQ(write(fd_, text.data(), text.size()), ssize_t(text.size()));
  }
  void Hangup() {
    close(fd_);
    // Keeps the destructor from closing the same number again.
    fd_ = -1;
  }
  ControlChannel& channel() { return *channel_; }

 private:
  std::unique_ptr<ControlChannel> channel_;
  int fd_ = -1;
};

TEST(ControlChannel, SendsJsonLines) {
  Harness h;
  EXPECT_TRUE(h.channel().Send(
      {{"op", "navigate"}, {"url", "http://127.0.0.1:1/#t=a&k=b"}, {"view", "main"}}));
  EXPECT_EQ(h.ReadLine(), R"({"op":"navigate","url":"http://127.0.0.1:1/#t=a&k=b","view":"main"})");
}

TEST(ControlChannel, AskWaitsForItsOwnAnswerAndSkipsTheRest) {
  Harness h;
  std::thread harness([&h] {
    // "id" is added last yet comes first, because the keys are written in sorted order.
    EXPECT_EQ(h.ReadLine(), R"({"id":1,"op":"openFile","title":"Выбор"})");
    // Three lines to skip: no JSON, another number, and the string "1", which is not the integer
    // 1. The fourth matches.
    h.Write(
        "not json\n{\"id\":7,\"path\":\"x\"}\n{\"id\":\"1\"}\n{\"id\":1,\"path\":\"/tmp/a "
        "b.wav\"}\n");
    EXPECT_EQ(h.ReadLine(), R"({"id":2,"op":"openFile"})");
    h.Hangup();
  });
  std::optional<base::Json> answer = h.channel().Ask({{"op", "openFile"}, {"title", "Выбор"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["path"], "/tmp/a b.wav");
  EXPECT_FALSE(h.channel().Ask({{"op", "openFile"}}));  // the harness went away
  harness.join();
}

TEST(ControlChannel, FromEnvNeedsAnOpenPipeOrSocket) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string both = std::to_string(fds[1]) + "," + std::to_string(fds[0]);
  struct Case {
    const char* value;
    bool ok;
  };
  // In turn: empty, no number, a standard stream, a descriptor that is not open, and an empty read
  // half.
  const Case cases[] = {{"", false}, {"x", false}, {"1", false}, {"999", false}, {"5,", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("SLOGAR_CONTROL_FD", c.value, 1);
    EXPECT_EQ(ControlChannel::FromEnv() != nullptr, c.ok);
  }
  setenv("SLOGAR_CONTROL_FD", both.c_str(), 1);
  auto channel = ControlChannel::FromEnv();  // takes over both ends
  unsetenv("SLOGAR_CONTROL_FD");
  ASSERT_NE(channel, nullptr);
  // The write end is a pipe, so this passes through the write() fallback in Send().
  EXPECT_TRUE(channel->Send({{"op", "show"}}));
  EXPECT_EQ(ControlChannel::FromEnv(), nullptr);
}

}  // namespace
}  // namespace host
