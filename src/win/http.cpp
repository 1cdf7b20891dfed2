/*
 * Turns network failures into short Russian messages and holds the small helpers for header lines
 * and status codes. A classified failure goes straight from its class to its wording, while an
 * error that comes as plain text is first searched for known phrases to find a class, so both ways
 * end in the same sentences. Nothing here keeps state between calls, so the functions need no
 * order among themselves.
 */
#include "win/http.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace win {
namespace {

// Null means the class has no wording of its own. Every class named in kPhrases must have a case
// here, because the text form of Friendly passes the result on without testing it.
const char* MessageFor(NetClass kind) {
  switch (kind) {
    case NetClass::kReset:
    case NetClass::kEof:
      return "связь оборвалась";
    case NetClass::kTimeout:
      return "сервер не отвечает";
    case NetClass::kResolve:
      return "нет интернета или не найден адрес";
    case NetClass::kRefused:
      return "не отвечает — запущена ли программа?";
    case NetClass::kTls:
      return "ошибка защищённого соединения";
    case NetClass::kRedirect:
      return "сервер перенаправил загрузку на незащищённый адрес или по кругу";
    default:
      return nullptr;
  }
}

// Words are written in lower case, since they are sought in lowered text. Unused slots are null
// and skipped by the search.
struct Phrases {
  std::array<const char*, 6> words;
  NetClass kind;
};

// First match wins, in this order.
const Phrases kPhrases[] = {
    {{"connection reset", "broken pipe", "eof", nullptr}, NetClass::kReset},
    {{"timeout", "deadline", "timed out", nullptr}, NetClass::kTimeout},
    {{"no such host", "lookup", "resolve", nullptr}, NetClass::kResolve},
    {{"connection refused", "actively refused", "couldn't connect", "failed to connect", nullptr},
     NetClass::kRefused},
    {{"certificate", "tls", "ssl", nullptr}, NetClass::kTls},
};

// Returns a view into the caller's text, so it lives no longer than that text. Line ends are cut
// from the back only; a text of nothing but blanks gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

bool ParseHeaderLine(std::string_view line, std::pair<std::string, std::string>* field) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name(TrimBlanks(line.substr(0, colon)));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  *field = {std::move(name), std::string(TrimBlanks(line.substr(colon + 1)))};
  return true;
}

// The comparison is exact, so a name asked for with a capital letter finds nothing. A header
// present with an empty value looks the same as an absent one.
std::string HttpHead::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

base::Error Friendly(const NetError& err) {
  if (err.ok()) return {};
  if (const char* text = MessageFor(err.kind)) return base::Error::New(text);
  // Cancelling has no text in MessageFor, so it gets this far and comes back as the shared error
  // value.
  if (err.kind == NetClass::kCancelled) return base::kErrCancelled;
  return base::Error::New(err.raw.empty() ? "ошибка сети" : err.raw);
}

base::Error Friendly(const base::Error& err) {
  if (err.ok()) return err;
  std::string lower = base::utf8::Lower(err.text());
  // The order of rows decides when a text fits several: "failed to connect: timed out" is a
  // timeout, because that row stands before the refused one.
  for (const Phrases& p : kPhrases) {
    for (const char* word : p.words) {
      if (word != nullptr && lower.find(word) != std::string::npos) {
        return base::Error::New(MessageFor(p.kind));
      }
    }
  }
  return err;
}

std::string_view StatusPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 529:
      return "Site Overloaded";
    default:
      return "Unknown";
  }
}

}  // namespace win
