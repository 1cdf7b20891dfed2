// The view backend for a page shown by a browser that the host does not own:
// windowless runs, where the user opens the announced address, and the test
// harness, which is told it over the control channel.
//
//   auto view = bridge.NewView("main", std::make_unique<host::ExternalView>("main", announce));
//
// Called on the UI thread.
#ifndef SLOGAR_HOST_WINDOW_EXTERNAL_VIEW_H_
#define SLOGAR_HOST_WINDOW_EXTERNAL_VIEW_H_

#include <functional>
#include <memory>
#include <string>

#include "host/page_bridge.h"
#include "host/window_control.h"

namespace host {

// Tells someone where a view's page now is: (view name, URL with the bridge
// fragment). The URL is a secret: announce it only to the user's terminal
// or the harness's channel, never to a log.
using Announce = std::function<void(const std::string& view, const std::string& url)>;

class ExternalView : public ViewBackend {
 public:
  explicit ExternalView(std::string view, Announce announce)
      : view_(std::move(view)), announce_(std::move(announce)) {}
  void Navigate(const std::string& url) override { announce_(view_, url); }

 private:
  const std::string view_;
  const Announce announce_;
};

// Announces as {"op":"navigate","view":...,"url":...} lines on `control`,
// which must outlive the views.
Announce AnnounceTo(ControlChannel* control);

// The line a windowless run prints for the main page.
std::string WindowlessLine(const std::string& url);

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_EXTERNAL_VIEW_H_
