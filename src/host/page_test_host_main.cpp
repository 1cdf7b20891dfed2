// A page host for the browser tests and the bridge benchmark, before the
// application core takes its place: the real page server, bridge and views
// on a plain task loop, with a few handlers that exercise the bridge.
//
//   echo (value)        replies with the value
//   slow ()             replies only when `release` is called ("медленно")
//   release ()          settles the waiting `slow` call, then replies "отпущено"
//   fail (text)         rejects with the text
//   emit (name, value)  sends the event to the calling page, then replies null
//   ready ()            replies a small state with an ok status
//   quit ()             replies null and ends the program
//
// The main page's address goes to the control channel (SLOGAR_CONTROL_FD)
// or, without one, to standard error.
#include <iostream>
#include <optional>

#include "base/task.h"
#include "host/page_bridge.h"
#include "host/page_server.h"
#include "host/window_control.h"
#include "host/window_external_view.h"

int main() {
  base::TaskLoop loop;
  host::Bridge bridge([&loop](std::function<void()> fn) { return loop.Post(std::move(fn)); });
  base::Error err;
  auto server = host::PageServer::Start(
      {host::UiTree(), [] { return std::string(R"({"contrast":false,"theme":"light"})"); },
       &bridge},
      &err);
  if (!server) {
    std::cerr << err.text() << "\n";
    return 1;
  }
  bridge.SetBase(server->base());
  std::unique_ptr<host::ControlChannel> control = host::ControlChannel::FromEnv();
  host::Announce announce =
      control ? host::AnnounceTo(control.get()) : [](const std::string&, const std::string& url) {
        std::cerr << host::WindowlessLine(url) << std::endl;
      };
  std::shared_ptr<host::View> main_view =
      bridge.NewView("main", std::make_unique<host::ExternalView>("main", announce));

  std::optional<host::Reply> waiting;
  host::Handlers& common = bridge.common();
  common["echo"] = [](const host::Params& p, const host::Reply& reply) { reply(p.At(0)); };
  common["slow"] = [&waiting](const host::Params&, const host::Reply& reply) { waiting = reply; };
  common["release"] = [&waiting](const host::Params&, const host::Reply& reply) {
    if (waiting) (*waiting)("медленно");
    waiting.reset();
    reply("отпущено");
  };
  common["fail"] = [](const host::Params& p, const host::Reply& reply) {
    reply(nullptr, p.Str(0));
  };
  common["ready"] = [](const host::Params&, const host::Reply& reply) {
    reply({{"status", {{"kind", "ok"}, {"text", "Готово"}}}});
  };
  common["prefs"] = [](const host::Params&, const host::Reply& reply) { reply(nullptr); };
  common["quit"] = [&loop](const host::Params&, const host::Reply& reply) {
    reply();
    loop.Quit();
  };
  main_view->handlers()["emit"] = [&main_view](const host::Params& p, const host::Reply& reply) {
    main_view->Emit(p.Str(0), p.At(1));
    reply();
  };

  loop.Post([&] { main_view->Navigate("index.html"); });
  loop.Run();
  return 0;
}
