/*
 * Keeps each failure in a shared, immutable representation, so copying an Error copies only a
 * pointer. A prefixed failure gets a new representation that carries over the identity pointer of
 * its source.
 */
#include "base/error.h"

namespace base {

Error Error::New(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->identity = rep.get();
  rep->prefixed = false;
  return Error(std::move(rep));
}

const std::string& Error::text() const {
  static const std::string kEmpty;
  return rep_ ? rep_->text : kEmpty;
}

bool Error::Is(const Error& target) const {
  if (!rep_ || !target.rep_) return false;
  return rep_->identity == target.rep_->identity;
}

Error Error::Prefixed(std::string_view prefix) const {
  if (!rep_ || rep_->prefixed || prefix.empty()) return *this;
  auto rep = std::make_shared<Rep>();
  rep->text.reserve(prefix.size() + rep_->text.size());
  rep->text.append(prefix);
  rep->text.append(rep_->text);
  // Copied rather than pointed at the new rep, so Is() still matches the constant; keep stops that
  // address from being freed and reused.
  rep->identity = rep_->identity;
  rep->prefixed = true;
  rep->keep = rep_;
  return Error(std::move(rep));
}

}  // namespace base
