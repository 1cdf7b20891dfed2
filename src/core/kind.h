// Kind: how a status line reads (neutral, success, warning, failure).
//
// Every status the core reports carries one; the window host turns it into
// the page's word with KindName.
//
//   status("Готово", core::KindOK);
#ifndef SLOGAR_CORE_KIND_H_
#define SLOGAR_CORE_KIND_H_

#include <string_view>

namespace core {

enum Kind : int {
  KindInfo = 0,   // work in progress, recording, neutral information
  KindOK = 1,     // something finished successfully
  KindWarn = 2,   // nothing was done, or only part of it
  KindError = 3,  // an operation failed; the host also logs it
};

// "info", "ok", "warn", "error"; "info" for a value out of range.
constexpr std::string_view KindName(int kind) {
  switch (kind) {
    case KindOK:
      return "ok";
    case KindWarn:
      return "warn";
    case KindError:
      return "error";
    default:
      return "info";
  }
}

}  // namespace core

#endif  // SLOGAR_CORE_KIND_H_
