#include "setup/download.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/path.h"
#include "setup/sha256.h"
#include "win/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kAttempts = 41;
constexpr milliseconds kReportEvery{300};
constexpr milliseconds kSpeedAfter{100};
constexpr const char* kUserAgent = "slogar-windows";

struct Attempt {
  base::Error err;
  bool final = false;  // not worth retrying
};

std::string LastElement(std::string_view s) {
  size_t q = s.find_first_of("?#");
  if (q != std::string_view::npos) s = s.substr(0, q);
  size_t slash = s.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

int64_t FileSize(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool ParseInt(std::string_view s, int64_t* out) {
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

// "bytes X-Y/Z" -> X; "bytes */N" -> N in *size (with *start = -1).
bool ParseContentRange(std::string_view v, int64_t* start, int64_t* size) {
  if (v.substr(0, 6) != "bytes ") return false;
  v.remove_prefix(6);
  size_t slash = v.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view span = v.substr(0, slash);
  std::string_view total = v.substr(slash + 1);
  *size = -1;
  if (total != "*" && !ParseInt(total, size)) return false;
  if (span == "*") {
    *start = -1;
    return *size >= 0;
  }
  size_t dash = span.find('-');
  int64_t last = 0;
  return dash != std::string_view::npos && ParseInt(span.substr(0, dash), start) &&
         ParseInt(span.substr(dash + 1), &last) && last >= *start;
}

base::Error StatusError(int status) {
  return base::Error::New("сервер ответил " + std::to_string(status) + " " +
                          std::string(win::StatusPhrase(status)));
}

// Receives one answer into the part file.
class PartSink : public win::HttpSink {
 public:
  PartSink(const Net& net, fs::path part, int64_t already, Cancel cancel, const Progress& progress)
      : net_(net),
        part_(std::move(part)),
        already_(already),
        cancel_(cancel),
        progress_(progress) {}

  bool OnHead(const win::HttpHead& head) override {
    head_seen_ = true;
    int64_t start = 0;
    int64_t size = 0;
    bool append = false;
    switch (head.status) {
      case 200:
        already_ = 0;
        break;
      case 206:
        if (!ParseContentRange(head.Header("content-range"), &start, &size) || start != already_) {
          Remove(part_);
          result_ = {base::Error::New("сервер прислал не тот кусок файла"), false};
          return false;
        }
        append = true;
        break;
      case 404:
        result_ = {kErrNotFound, true};
        return false;
      case 416:
        // A part file that already holds the whole file (the rename was
        // missed) is complete; any other refused range starts over.
        if (ParseContentRange(head.Header("content-range"), &start, &size) && start < 0 &&
            size == already_ && already_ > 0) {
          complete_ = true;
        } else {
          Remove(part_);
          result_ = {StatusError(416), false};
        }
        return false;
      default:
        result_ = {StatusError(head.status), false};
        return false;
    }
    if (base::Error err = win::MakeDirs(base::PathToUtf8(part_.parent_path()), 0755)) {
      result_ = {err, false};
      return false;
    }
    out_.open(part_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out_) {
      result_ = {win::ErrnoError(errno, base::PathToUtf8(part_.filename())), false};
      return false;
    }
    done_ = already_;
    total_ = head.length >= 0 ? already_ + head.length : 0;
    start_ = net_.clock->Now();
    return true;
  }

  bool OnData(std::string_view chunk) override {
    if (Cancelled(cancel_)) {
      result_ = {kErrCancelled, true};
      return false;
    }
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) {
      result_ = {win::ErrnoError(errno, base::PathToUtf8(part_.filename())), false};
      return false;
    }
    done_ += static_cast<int64_t>(chunk.size());
    if (progress_) {
      steady_clock::time_point now = net_.clock->Now();
      if (!reported_ || now - last_report_ > kReportEvery) {
        reported_ = true;
        last_report_ = now;
        double speed = 0;
        if (now - start_ >= kSpeedAfter) {
          speed =
              static_cast<double>(done_ - already_) / 1e6 / duration<double>(now - start_).count();
        }
        progress_(done_, total_, speed);
      }
    }
    return true;
  }

  // Closes the part file; false when the last writes failed.
  bool Close() {
    if (!out_.is_open()) return true;
    out_.close();
    return !out_.fail();
  }

  bool head_seen() const { return head_seen_; }
  bool complete() const { return complete_; }
  const Attempt& result() const { return result_; }
  int64_t done() const { return done_; }
  int64_t total() const { return total_; }
  int64_t already() const { return already_; }

 private:
  const Net& net_;
  const fs::path part_;
  int64_t already_;
  Cancel cancel_;
  const Progress& progress_;
  std::ofstream out_;
  bool head_seen_ = false;
  bool complete_ = false;
  Attempt result_;
  int64_t done_ = 0;
  int64_t total_ = 0;
  steady_clock::time_point start_;
  steady_clock::time_point last_report_;
  bool reported_ = false;
};

// Verifies the finished part file and gives it the target's name.
Attempt Finish(const fs::path& part, const fs::path& target, const std::string& name,
               const std::string& sha256) {
  if (!sha256.empty()) {
    std::string hex;
    if (base::Error err = Sha256File(base::PathToUtf8(part), &hex)) return {err, false};
    if (hex != sha256) {
      Remove(part);
      return {MismatchError(name), true};
    }
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return {win::OsError(ec, base::PathToUtf8(target.filename())), false};
  return {};
}

Attempt OneAttempt(const Net& net, const std::string& url, const fs::path& target,
                   const std::string& name, Cancel cancel, const Progress& progress,
                   const std::string& sha256) {
  fs::path part = target;
  part += ".part";
  int64_t already = FileSize(part);

  win::HttpRequest request;
  request.url = url;
  request.headers.emplace_back("User-Agent", kUserAgent);
  if (already > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(already) + "-");
  request.stall_limit = net.stall_limit;
  request.redirects = win::Redirects::kHttpsOnly;
  request.cancel = cancel;

  PartSink sink(net, part, already, cancel, progress);
  win::NetError net_err = net.http->Send(request, sink);
  bool closed = sink.Close();
  if (net_err.kind == win::NetClass::kCancelled) return {kErrCancelled, true};
  if (sink.result().err) return sink.result();
  if (sink.complete()) {
    if (progress) progress(already, already, 0);
    return Finish(part, target, name, sha256);
  }
  if (!net_err.ok()) {
    if (net_err.kind == win::NetClass::kEof && sink.head_seen()) {
      return {base::Error::New("оборвалось"), false};
    }
    return {win::Friendly(net_err), false};
  }
  if (!closed) return {win::ErrnoError(errno, base::PathToUtf8(part.filename())), false};
  if (progress) progress(sink.done(), sink.total(), 0);
  if (sink.total() > 0 && sink.done() < sink.total()) {
    return {base::Error::New("оборвалось"), false};
  }
  return Finish(part, target, name, sha256);
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

base::Error CheckAddress(std::string_view url) {
  auto bad = [&] { return base::Error::New("неверный адрес загрузки: " + std::string(url)); };
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return bad();
  std::string scheme(url.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return bad();
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad();
  }
  std::string_view host = authority;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return bad();
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return bad();
  if (scheme == "https") return {};
  if (scheme == "http" && IsLoopbackHost(host)) return {};
  return bad();
}

base::Error MismatchError(std::string_view name) {
  return base::Error::New(std::string(name) +
                          " не прошёл проверку: файл повреждён или подменён — скачайте его заново");
}

base::Error Download(const Net& net, const std::string& url, const std::string& target,
                     Cancel cancel, const Progress& progress, const std::string& sha256) {
  if (base::Error err = CheckAddress(url)) return err;
  const fs::path target_path = base::PathFromUtf8(target);
  const std::string name = LastElement(url);
  for (int n = 1;; ++n) {
    if (Cancelled(cancel)) return kErrCancelled;
    Attempt attempt = OneAttempt(net, url, target_path, name, cancel, progress, sha256);
    if (attempt.err.ok() || attempt.final) return attempt.err;
    if (Cancelled(cancel)) return kErrCancelled;
    if (n == kAttempts) {
      return base::Error::New("связь рвётся раз за разом (" + attempt.err.text() +
                              "); попробуйте позже — докачается с этого места");
    }
    auto wait = std::chrono::seconds(std::min(n * 2, 15));
    if (!net.sleeper->Sleep(wait, cancel) && Cancelled(cancel)) return kErrCancelled;
  }
}

}  // namespace setup
