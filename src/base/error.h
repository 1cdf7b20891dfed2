// Error: the result of an operation that can fail.
//
// An empty Error means success and costs nothing. A failure carries a short
// Russian text meant for the user's status line. Fixed errors that callers
// must recognise ("отменено", "404", ...) are constants made once with
// Error::New and compared by identity with Is(), never by text:
//
//   inline const base::Error kErrNotFound = base::Error::New("404");
//   ...
//   if (err.Is(kErrNotFound)) return;       // identity survives Prefixed()
//   return err.Prefixed("Мозг: ");          // one context prefix at a boundary
//
// Error is a value type: copyable, thread-compatible (a shared immutable
// representation), and must not be ignored.
#ifndef SLOGAR_BASE_ERROR_H_
#define SLOGAR_BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace base {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A failure with its own identity.
  static Error New(std::string text);

  bool ok() const { return rep_ == nullptr; }
  // True for a failure, so that `if (err) return err;` reads naturally.
  explicit operator bool() const { return rep_ != nullptr; }

  // The whole text, prefix included; empty on success.
  const std::string& text() const;

  // True when this failure is `target` or was made from it by Prefixed().
  // Success is never any failure, and a failure is never success.
  bool Is(const Error& target) const;

  // The same failure with `prefix` put in front of its text (success stays
  // success). A failure that already carries a prefix keeps its single one,
  // so contexts never pile up into chains.
  Error Prefixed(std::string_view prefix) const;

  // Explicitly drops a result that is allowed to fail.
  void IgnoreError() const {}

 private:
  struct Rep {
    std::string text;
    const Rep* identity;  // the Rep made by New(); itself for the original
    bool prefixed;
    std::shared_ptr<const Rep> keep;  // keeps `identity` alive
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

// The one "cancelled" failure: every package that stops on a cancel flag
// returns this, so callers recognise it wherever the work stopped.
inline const Error kErrCancelled = Error::New("отменено");

}  // namespace base

#endif  // SLOGAR_BASE_ERROR_H_
