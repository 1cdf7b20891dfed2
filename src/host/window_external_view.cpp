#include "host/window_external_view.h"

namespace host {

Announce AnnounceTo(ControlChannel* control) {
  return [control](const std::string& view, const std::string& url) {
    control->Send({{"op", "navigate"}, {"view", view}, {"url", url}});
  };
}

std::string WindowlessLine(const std::string& url) {
  return "Слогарь работает без окна. Откройте в браузере: " + url;
}

}  // namespace host
