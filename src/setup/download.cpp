/*
 * Downloads one file to a target path by way of a ".part" file beside it, which outlives a broken
 * attempt so that the next one can resume with a Range request. Download checks the address and
 * the token, then repeats OneAttempt with growing pauses. OneAttempt follows redirects itself and
 * sends each request with a fresh PartSink, which sorts the answer by status and writes the body
 * to disk. Finish checks size and hash before the part gets the target's name. Outcomes travel as
 * an Attempt, whose final flag tells the retry loop to stop.
 */
#include "setup/download.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/path.h"
#include "win/crypto.h"
#include "win/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kAttempts = 41;
constexpr int kMaxRedirects = 5;
constexpr milliseconds kReportEvery{300};
// A speed taken over a shorter span would divide by almost nothing, so 0 is reported until then.
constexpr milliseconds kSpeedAfter{100};
constexpr const char* kUserAgent = "slogar-windows";

// An empty err means success when OneAttempt returns it; in PartSink it means only that the sink
// had no objection.
struct Attempt {
  base::Error err;
  bool final = false;  // not worth retrying
};

// "dir/model.bin?x=1" gives "model.bin"; an address that ends in a slash gives an empty string.
std::string LastElement(std::string_view s) {
  size_t q = s.find_first_of("?#");
  if (q != std::string_view::npos) s = s.substr(0, q);
  size_t slash = s.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

// A missing file counts as 0 bytes, so no part and an empty part both mean a download from the
// start.
int64_t FileSize(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The whole text must be a number: "12a" and "" fail. from_chars takes a leading minus but no plus
// and no spaces.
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
  // `already` must be the size the request's Range header was built from, since a 206 answer is
  // checked against it. Net, progress, expect and mismatch are held by reference and have to
  // outlive the sink.
  PartSink(const Net& net, fs::path part, int64_t already, Cancel cancel, const Progress& progress,
           const Expect& expect, const base::Error& mismatch)
      : net_(net),
        part_(std::move(part)),
        already_(already),
        cancel_(cancel),
        progress_(progress),
        expect_(expect),
        mismatch_(mismatch) {}

  // Returning false refuses the body, and OneAttempt finds the reason afterwards in location_,
  // complete_ or result_. Redirects and refusals leave before head_seen_ is set and before the
  // part file is touched.
  bool OnHead(const win::HttpHead& head) override {
    int64_t start = 0;
    int64_t size = 0;
    bool append = false;
    switch (head.status) {
      case 301:
      case 302:
      case 303:
      case 307:
      case 308:
        location_ = head.Header("location");
        if (location_.empty()) result_ = {StatusError(head.status), false};
        return false;
      case 401:
      case 403:
        // Retrying can't help when the caller has its own error for a refusal, so that one is
        // final. Without it 401 and 403 are retried like other statuses.
        if (expect_.refused) {
          result_ = {expect_.refused, true};
          return false;
        }
        result_ = {StatusError(head.status), false};
        return false;
    }
    head_seen_ = true;
    switch (head.status) {
      case 200:
        // The server sends the whole file, even if a range was asked for. Counting restarts at 0
        // and the part file is truncated below; appending would put a second copy behind the old
        // bytes.
        already_ = 0;
        break;
      case 206:
        // With a part of 500 bytes, "bytes 500-999/1000" fits and is appended. "bytes 0-999/1000"
        // would corrupt the file, so the part is deleted and the next attempt starts from nothing.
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
    // The length covers only this answer's body, so a resumed transfer adds what is on disk: 500 +
    // 500 = 1000. A total of 0 means unknown, and then only OnData can notice too much data.
    total_ = head.length >= 0 ? already_ + head.length : 0;
    if (expect_.size > 0 && total_ > expect_.size) return Oversize();
    // Started after the head, so the time spent connecting doesn't lower the speed.
    start_ = net_.clock->Now();
    receiving_ = true;
    return true;
  }

  bool OnData(std::string_view chunk) override {
    if (Cancelled(cancel_)) {
      result_ = {kErrCancelled, true};
      return false;
    }
    // Checked before writing, so the part never grows beyond the expected size; reaching it
    // exactly is fine.
    if (expect_.size > 0 && done_ + static_cast<int64_t>(chunk.size()) > expect_.size) {
      return Oversize();  // more than the file can be: not the file expected
    }
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) {
      result_ = {win::ErrnoError(errno, base::PathToUtf8(part_.filename())), false};
      return false;
    }
    done_ += static_cast<int64_t>(chunk.size());
    if (progress_) {
      steady_clock::time_point now = net_.clock->Now();
      // reported_ lets the first chunk report at once, as last_report_ holds no real time yet.
      if (!reported_ || now - last_report_ > kReportEvery) {
        reported_ = true;
        last_report_ = now;
        double speed = 0;
        if (now - start_ >= kSpeedAfter) {
          // Megabytes per second of this transfer alone: resumed at 10,000,000 bytes and now at
          // 30,000,000 after 4 seconds gives 5, not 7.5.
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
    // Nothing was opened for a redirect or a refused answer, which counts as success. Otherwise
    // close() flushes the buffer, so a full disk may show up only here.
    if (!out_.is_open()) return true;
    out_.close();
    return !out_.fail();
  }

  // Ends a transfer that brings more than the expected size.
  bool Oversize() {
    // The file is still open at this point, so the flag asks OneAttempt to delete the part once it
    // is closed.
    oversize_ = true;
    result_ = {expect_.oversize ? expect_.oversize : mismatch_, true};
    return false;
  }

  bool head_seen() const { return head_seen_; }
  // The head was taken and the body went into the part file.
  bool receiving() const { return receiving_; }
  bool oversize() const { return oversize_; }
  // The address a redirect points to; empty for other answers.
  const std::string& location() const { return location_; }
  bool complete() const { return complete_; }
  const Attempt& result() const { return result_; }
  int64_t done() const { return done_; }
  int64_t total() const { return total_; }
  int64_t already() const { return already_; }

 private:
  const Net& net_;
  const fs::path part_;
  // Bytes kept from before; drops to 0 when the server answers 200.
  int64_t already_;
  Cancel cancel_;
  const Progress& progress_;
  const Expect& expect_;
  const base::Error& mismatch_;
  std::ofstream out_;
  std::string location_;
  bool head_seen_ = false;
  bool receiving_ = false;
  bool oversize_ = false;
  bool complete_ = false;
  Attempt result_;
  int64_t done_ = 0;
  int64_t total_ = 0;
  steady_clock::time_point start_;
  steady_clock::time_point last_report_;
  bool reported_ = false;
};

// Verifies the finished part file and gives it the target's name.
Attempt Finish(const fs::path& part, const fs::path& target, const Expect& expect,
               const base::Error& mismatch) {
  // A size of 0 means that none is known. A wrong part is deleted, or the next download would try
  // to resume from it.
  if (expect.size > 0 && FileSize(part) != expect.size) {
    Remove(part);
    return {mismatch, true};
  }
  if (!expect.sha256.empty()) {
    std::string hex;
    // A read failure says nothing about the content, so the part stays and the attempt may be
    // repeated.
    if (base::Error err = win::Sha256File(base::PathToUtf8(part), &hex)) return {err, false};
    // Compared as plain text, so the expected hash must use the same letter case as Sha256File's
    // output.
    if (hex != expect.sha256) {
      Remove(part);
      return {mismatch, true};
    }
  }
  std::error_code ec;
  // Coming last, this keeps unchecked data from ever standing under the target's name. If it
  // fails, the full part remains, and the next attempt's range request can end in the 416 case
  // above.
  fs::rename(part, target, ec);
  if (ec) return {win::OsError(ec, base::PathToUtf8(target.filename())), false};
  return {};
}

// "scheme://host[:port]" in lower case, without the scheme's default port.
std::string Origin(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  size_t end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, end));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view scheme(origin.data(), scheme_end);
  std::string_view port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  // Under https "Host:443" becomes "host" while "host:8443" stays, so two spellings of one origin
  // compare equal.
  if (!port.empty() && origin.size() > port.size() &&
      origin.compare(origin.size() - port.size(), port.size(), port) == 0) {
    origin.resize(origin.size() - port.size());
  }
  return origin;
}

// The address a redirect's Location names, seen from `from`.
std::string Resolve(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const std::string origin = Origin(from);
  // A location that starts with "//" names a new host but keeps the scheme; the + 1 takes the
  // colon along.
  if (location.rfind("//", 0) == 0) return origin.substr(0, origin.find("://") + 1) + location;
  if (location.rfind('/', 0) == 0) return origin + location;
  // The query is cut first, as a slash inside it would pass for the end of the folder: "c" seen
  // from "/a/b?x=/y" gives "/a/c".
  std::string path = from.substr(0, from.find_first_of("?#", origin.size()));
  return path.substr(0, path.rfind('/') + 1) + location;
}

bool IsHttps(std::string_view url) {
  return url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://",
                                       [](char a, char b) { return std::tolower(a) == b; });
}

// Each hop builds its request anew with the same range. The checks after Send are ordered: a
// cancel comes first, then a redirect, then the sink's own error, which is more exact than the
// transport's, and only then net_err.
Attempt OneAttempt(const Net& net, const std::string& first_url, const fs::path& target,
                   Cancel cancel, const Progress& progress, const Expect& expect,
                   const base::Error& mismatch) {
  fs::path part = target;
  part += ".part";
  int64_t already = FileSize(part);

  std::string url = first_url;
  for (int hop = 0;; ++hop) {
    win::HttpRequest request;
    request.url = url;
    request.headers.emplace_back("User-Agent", kUserAgent);
    if (already > 0) {
      request.headers.emplace_back("Range", "bytes=" + std::to_string(already) + "-");
    }
    // Tested anew on each hop, so a redirect to another origin goes out without the token. A
    // token_origin without a scheme yields an empty origin, which matches no checked address.
    if (!expect.token.empty() && Origin(url) == Origin(expect.token_origin)) {
      request.headers.emplace_back("Authorization", "Bearer " + expect.token);
    }
    request.stall_limit = net.stall_limit;
    // Redirects must come back to the loop below, or the address and token checks would be
    // bypassed.
    request.redirects = win::Redirects::kNone;
    request.cancel = cancel;

    PartSink sink(net, part, already, cancel, progress, expect, mismatch);
    win::NetError net_err = net.http->Send(request, sink);
    // The file has to be closed before it is deleted here or hashed and renamed in Finish; Windows
    // as a rule refuses both on an open file.
    bool closed = sink.Close();
    if (sink.oversize()) Remove(part);
    if (net_err.kind == win::NetClass::kCancelled) return {kErrCancelled, true};
    if (!sink.location().empty()) {
      // hop counts from 0, so five redirects are followed and the sixth fails.
      if (hop == kMaxRedirects) return {base::Error::New("слишком много перенаправлений"), true};
      std::string next = Resolve(url, sink.location());
      // The first test also stops a step from https down to http on the local machine, which
      // CheckAddress alone would accept.
      if ((IsHttps(url) && !IsHttps(next)) || CheckAddress(next)) {
        return {base::Error::New("сервер перенаправил загрузку на недопустимый адрес"), true};
      }
      url = std::move(next);
      continue;
    }
    if (sink.result().err) return sink.result();
    if (sink.complete()) {
      if (progress) progress(already, already, 0);
      return Finish(part, target, expect, mismatch);
    }
    if (!net_err.ok()) {
      // A transfer cut or stalled mid-body ends its reports where it stopped,
      // as a finished one does, before the next attempt starts its own.
      if (progress && sink.receiving()) progress(sink.done(), sink.total(), 0);
      if (net_err.kind == win::NetClass::kEof && sink.head_seen()) {
        return {base::Error::New("оборвалось"), false};
      }
      return {win::Friendly(net_err), false};
    }
    if (!closed) return {win::ErrnoError(errno, base::PathToUtf8(part.filename())), false};
    if (progress) progress(sink.done(), sink.total(), 0);
    // The body ended early without a network error: at 600 of 1000 bytes the part is kept, and the
    // next attempt asks for "bytes=600-".
    if (sink.total() > 0 && sink.done() < sink.total()) {
      return {base::Error::New("оборвалось"), false};
    }
    return Finish(part, target, expect, mismatch);
  }
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

// An empty error means the address is accepted: https to any host, http only to the local machine.
// Redirect targets pass through here too.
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
  // An IPv6 address has colons of its own, so it is cut at the bracket: "[::1]:8080" gives
  // "[::1]", while "localhost:8080" is cut at the colon.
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

// Only visible ASCII, 0x21 to 0x7e, may pass, since the token becomes part of a header line that a
// space or line break would split.
base::Error CheckToken(std::string_view token) {
  if (token.empty()) return kErrBadToken;
  for (char c : token) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return kErrBadToken;
  }
  return {};
}

// The other Expect fields keep their defaults, and an empty sha256 skips the hash check.
base::Error Download(const Net& net, const std::string& url, const std::string& target,
                     Cancel cancel, const Progress& progress, const std::string& sha256) {
  return Download(net, url, target, cancel, progress, Expect{.sha256 = sha256});
}

base::Error Download(const Net& net, const std::string& url, const std::string& target,
                     Cancel cancel, const Progress& progress, const Expect& expect) {
  if (base::Error err = CheckAddress(url)) return err;
  if (!expect.token.empty()) {
    if (base::Error err = CheckToken(expect.token)) return err;
  }
  const fs::path target_path = base::PathFromUtf8(target);
  const base::Error mismatch = expect.mismatch ? expect.mismatch : MismatchError(LastElement(url));
  for (int n = 1;; ++n) {
    if (Cancelled(cancel)) return kErrCancelled;
    Attempt attempt = OneAttempt(net, url, target_path, cancel, progress, expect, mismatch);
    // Success and final errors leave here; anything else is retried with the part file as it
    // stands.
    if (attempt.err.ok() || attempt.final) return attempt.err;
    if (Cancelled(cancel)) return kErrCancelled;
    if (n == kAttempts) {
      return base::Error::New("связь рвётся раз за разом (" + attempt.err.text() +
                              "); попробуйте позже — докачается с этого места");
    }
    // Waits of 2, 4 and so on up to 14 seconds, then 15 each time. The 40 waits between 41
    // attempts add up to 551 seconds, about nine minutes.
    auto wait = std::chrono::seconds(std::min(n * 2, 15));
    // A false from Sleep ends the download only if a cancel is set; otherwise the next attempt
    // simply begins.
    if (!net.sleeper->Sleep(wait, cancel) && Cancelled(cancel)) return kErrCancelled;
  }
}

}  // namespace setup
