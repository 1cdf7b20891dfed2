// Download: resumable, verified fetching of one file over HTTPS.
//
// Every file is fetched into "<target>.part"; a later attempt (or a later
// call) resumes it with a byte-range request. Failed attempts are retried 40
// times with growing waits (2 s, 4 s, ... then every 15 s; 551 s in all);
// "404" and "отменено" end at once and are the fixed errors below, compared by
// identity; a redirect that is not followed (see below) ends at once too. A transfer
// cut mid-body makes a final (done, total, 0) report before the retry. With
// an expected size and SHA-256 digest the part file becomes
// the target only when it matches; otherwise it is deleted and nothing is
// retried.
//
// Redirects are followed here, one hop at a time (at most 5; never from https
// to plain http, and only to addresses CheckAddress allows), so the range of
// a resumed file reaches the server that finally answers, and an access token
// goes to its own origin only, never along a redirect to another host.
//
// Thread rule: Download runs on the caller's background thread; the only
// shared datum is the caller's cancellation flag, which may be set from any
// thread. Progress is called on the downloading thread.
//
//   setup::Net net{http.get(), &base::SystemClock(), &base::SystemSleeper()};
//   base::Error err = setup::Download(net, url, data + "/ort.tgz", &cancel,
//                                     [](int64_t done, int64_t total, double mbs) {...});
//   if (err.Is(setup::kErrCancelled)) ...
#ifndef SLOGAR_SETUP_DOWNLOAD_H_
#define SLOGAR_SETUP_DOWNLOAD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "win/http.h"

namespace setup {

inline const base::Error kErrNotFound = base::Error::New("404");
inline const base::Error& kErrCancelled = base::kErrCancelled;

// (bytes done, bytes total or 0 when unknown, speed in MB/s; 0 in the final
// report of a file).
using Progress = std::function<void(int64_t done, int64_t total, double speed)>;
// The caller's cancellation flag; non-zero asks for a stop. May be null.
using Cancel = const std::atomic<int32_t>*;

// What downloads need from outside. None of the pointers may be null.
struct Net {
  win::Http* http;
  base::Clock* clock;
  base::Sleeper* sleeper;
  // A transfer that receives nothing for this long is a failed attempt.
  std::chrono::seconds stall_limit{60};
};

// What a downloaded file must match, and what its request may carry.
struct Expect {
  std::string sha256{};  // lower-case hex; empty when not known
  int64_t size = 0;      // bytes; 0 when not known
  // The error for a file that differs from the above; empty: MismatchError
  // with the address's file name.
  base::Error mismatch{};
  // The error for an answer longer than `size` (announced or sent; the
  // download stops at once and its part file is deleted); empty: `mismatch`.
  base::Error oversize{};
  // Sent as "Authorization: Bearer <token>" to `token_origin` only
  // ("https://host[:port]"); empty: no token. A token that is not printable
  // ASCII is refused with kErrBadToken before anything is sent.
  std::string token{};
  std::string token_origin{};
  // Answers 401 and 403 end the download at once with this error; empty:
  // they are retried like other answers.
  base::Error refused{};
};

inline const base::Error kErrBadToken = base::Error::New("неверный токен");

// Fetches `url` into `target` (UTF-8 path). The address must be https (plain
// http only to this computer): otherwise "неверный адрес загрузки: ...".
base::Error Download(const Net& net, const std::string& url, const std::string& target,
                     Cancel cancel, const Progress& progress, const Expect& expect);
// The same with only a digest (or none) to match.
base::Error Download(const Net& net, const std::string& url, const std::string& target,
                     Cancel cancel, const Progress& progress, const std::string& sha256 = {});

// kErrBadToken unless `token` is a non-empty run of printable ASCII
// characters without blanks.
base::Error CheckToken(std::string_view token);

// Checks that `url` may be downloaded from (https, or http to 127.0.0.1,
// localhost or [::1]).
base::Error CheckAddress(std::string_view url);

// "<name> не прошёл проверку: файл повреждён или подменён — скачайте его заново".
base::Error MismatchError(std::string_view name);

// True when the flag is set.
inline bool Cancelled(Cancel cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0;
}

}  // namespace setup

#endif  // SLOGAR_SETUP_DOWNLOAD_H_
