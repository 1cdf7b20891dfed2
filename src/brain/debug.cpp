/*
 * Records HTTP exchanges in memory, with secrets in addresses masked and long bodies clipped
 * before anything is stored. RequestLog::Add drives the rest: while logging is on, it passes the
 * address through MaskURL and both bodies through ClipBody, then numbers and stores the entry
 * under the lock and calls the listener after releasing it. MaskURL takes the query apart, masks
 * secret values through MaskHeader and escapes the query again. Request headers are stored as
 * given, so they must arrive already masked.
 */
#include "brain/debug.h"

#include <algorithm>

#include "base/utf8.h"

namespace brain {
namespace {

constexpr size_t kClipBytes = 65536;

// The whole name must match, in any letter case: "KEY" is secret, "keyboard" is not. MaskHeader
// and MaskURL both decide by this list, so a new entry affects headers and query parameters alike.
bool SecretName(std::string_view name) {
  const std::string lower = base::utf8::Lower(name);
  for (std::string_view s : {"key", "token", "apikey", "api-key", "api_key", "x-api-key",
                             "access_token", "authorization", "x-goog-api-key"}) {
    if (lower == s) return true;
  }
  return false;
}

// Counts characters, not bytes: "12345678" gives "***", "123456789" gives "***6789", so at least
// five characters stay hidden.
std::string MaskSecret(std::string_view secret) {
  if (base::utf8::Count(secret) <= 8) return "***";
  return "***" + std::string(base::utf8::Last(secret, 4));
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query unescaping: '+' is a blank, %XX a byte; a broken escape stays as it
// is, so no parameter is lost (and none escapes masking).
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      // "%21" gives 2 * 16 + 1 = 33, the byte '!'.
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Escape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up still shift to a table index of 0 to 15; '*' is 0x2A and
  // becomes "%2A".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

base::Json ToJson(const DebugEntry& e) {
  return base::Json{{"id", e.id},
                    {"ts", e.ts},
                    {"ms", e.ms},
                    {"method", e.method},
                    {"url", e.url},
                    {"reqHeaders", e.req_headers},
                    {"reqBody", e.req_body},
                    {"status", e.status},
                    {"respBody", e.resp_body},
                    {"err", e.err}};
}

void RequestLog::SetListener(Listener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(listener);
}

void RequestLog::Add(DebugEntry entry) {
  if (!on()) return;
  entry.url = MaskURL(entry.url);
  entry.req_body = ClipBody(entry.req_body);
  entry.resp_body = ClipBody(entry.resp_body);
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Numbering and appending under one lock keeps the IDs in the deque ascending when several
    // threads add at once.
    entry.id = ++seq_;
    entries_.push_back(entry);
    while (entries_.size() > kMaxEntries) entries_.pop_front();
    // Copied so that it can run after the lock is released: the mutex is not recursive, and a
    // listener calling List() under it would deadlock.
    listener = listener_;
  }
  if (listener) listener(entry);
}

std::vector<DebugEntry> RequestLog::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {entries_.begin(), entries_.end()};
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

RequestLog& DebugLog() {
  static RequestLog log;
  return log;
}

std::string MaskHeader(std::string_view name, std::string_view value) {
  if (!SecretName(name)) return std::string(value);
  if (base::utf8::Lower(name) == "authorization") {
    const size_t space = value.find(' ');
    // A blank at position 0 has no scheme before it, so such a value is masked whole.
    if (space != std::string_view::npos && space > 0) {
      return std::string(value.substr(0, space + 1)) + MaskSecret(value.substr(space + 1));
    }
  }
  return MaskSecret(value);
}

std::string MaskURL(std::string_view url) {
  // The fragment comes off first, so a '?' inside it does not start a query.
  const size_t hash = url.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? "" : url.substr(hash);
  const std::string_view head = url.substr(0, hash);
  const size_t q = head.find('?');
  if (q == std::string_view::npos || q + 1 == head.size()) return std::string(url);

  // Names sort by byte value, uppercase before lowercase; repeated values of one name keep their
  // order.
  std::map<std::string, std::vector<std::string>> params;
  std::string_view query = head.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string name = Unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    std::vector<std::string>& values = params[std::move(name)];
    values.push_back(std::move(value));
  }
  std::string out(head.substr(0, q + 1));
  bool first = true;
  for (auto& [name, values] : params) {
    // Repeated secrets collapse into one masked value: KEY=a&KEY=b becomes KEY=%2A%2A%2A.
    if (SecretName(name)) values = {MaskHeader(name, values.front())};
    for (const std::string& v : values) {
      if (!first) out += '&';
      first = false;
      out += Escape(name) + "=" + Escape(v);
    }
  }
  return out + std::string(fragment);
}

std::string ClipBody(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  // The limit covers the kept text only; the note comes on top of it.
  std::string out(base::utf8::CutBytes(text, kClipBytes));
  out += "\n… [обрезано, всего " + std::to_string(text.size()) + " байт]";
  return out;
}

std::string HideSecret(std::string text, std::string_view secret) {
  if (secret.size() < 4) return text;
  const std::string masked = MaskHeader("x-api-key", secret);
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), masked);
    at += masked.size();
  }
  return text;
}

}  // namespace brain
