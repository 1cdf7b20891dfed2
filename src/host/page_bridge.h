// Views and the page bridge: how a page calls the host and how the host
// sends script to a page.
//
// A View is one page in one window (or one browser tab). The host sends it
// script with Eval/Emit from any thread; scripts wait in the view's queue
// until its page is connected and then arrive in the order sent. Navigate
// loads another page and drops what still waits.
//
// A page connects over the page server's WebSocket "/__bridge" with the run
// token and the view's ticket, both 128-bit random and handed to the page in
// its URL fragment. Each navigation issues a new ticket, so a page of an
// earlier navigation cannot connect. An accepted socket is the view's page;
// a newer one replaces it (a reload). Texts that arrive are rpc messages: the
// view's own handler table is tried first, then the bridge's `common` table;
// an unknown method is answered at once with "нет метода <name>".
//
// Every call's reply is bound to (view, generation, id). The generation moves
// on with every navigation and every new socket, so a late reply meant for a
// page that has gone is dropped instead of settling a call of its successor.
//
// Threads: handler tables, Navigate and every handler run on the UI thread,
// reached only through the Post function given to the Bridge. Eval, Emit and
// replies may be called from any thread; scripts from one thread keep their
// order. The page server calls Admit/Opened/Received/Closed from its own
// thread; they only post.
//
//   host::Bridge bridge([&](auto fn) { return loop.Post(std::move(fn)); });
//   bridge.SetBase(server->base());
//   auto view = bridge.NewView("main", std::make_unique<Announce>(...));
//   bridge.common()["echo"] = [](const host::Params& p, const host::Reply& r) { r(p.At(0)); };
//   view->Navigate("index.html");
//
// Lifetime: the Bridge outlives the page server and every View; replies and
// the server hold views by weak reference only.
#ifndef SLOGAR_HOST_PAGE_BRIDGE_H_
#define SLOGAR_HOST_PAGE_BRIDGE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "host/page_script.h"

namespace host {

// Queues a task on the UI thread; false when the loop has ended.
using PostFn = std::function<bool(std::function<void()>)>;

// The reply to one page call. Copies share one call: only the first reply
// counts, later ones are ignored. Callable from any thread.
class Reply {
 public:
  using Send = std::function<void(const base::Json& result, std::string_view error)>;
  explicit Reply(Send send);

  // Settles the call with `result` (null when there is none) or, when
  // `error` is not empty, rejects it with that text.
  void operator()(const base::Json& result = nullptr, std::string_view error = {}) const;
  void Fail(const base::Error& err) const { (*this)(nullptr, err.text()); }
  bool done() const { return state_->done.load(); }

 private:
  struct State {
    std::atomic<bool> done{false};
    Send send;
  };
  std::shared_ptr<State> state_;
};

using Handler = std::function<void(const Params& params, const Reply& reply)>;
using Handlers = std::map<std::string, Handler, std::less<>>;

// The page end of one bridge socket; the page server implements it.
// Callable from any thread.
class PageSocket {
 public:
  virtual ~PageSocket() = default;
  virtual void Send(std::string script) = 0;
  virtual void Close() = 0;
};

// How a view's page gets shown: a window's web view, or (headless, test
// harness) a browser that is told the URL. Called on the UI thread.
class ViewBackend {
 public:
  virtual ~ViewBackend() = default;
  // Shows `url` (the page's address with its bridge fragment).
  virtual void Navigate(const std::string& url) = 0;
};

// Makes a fresh 128-bit random token as 32 lower-case hex digits.
std::string RandomToken();

class Bridge;

class View : public std::enable_shared_from_this<View> {
 public:
  View(Bridge* bridge, std::string name, std::unique_ptr<ViewBackend> backend);
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::string& name() const { return name_; }
  // Handlers of this view only (UI thread).
  Handlers& handlers() { return handlers_; }

  // Loads `page` (a path of the page tree, e.g. "index.html"). Drops the
  // queued scripts and the current page's connection. UI thread.
  void Navigate(const std::string& page);
  // Runs `script` in the page, now or once it is connected. Any thread.
  void Eval(std::string script);
  // Eval of the event script for `name` and `payload`. Any thread.
  void Emit(std::string_view name, const base::Json& payload);

  // Whether a page is connected now.
  bool ready() const;
  // The address of the current navigation, fragment included (holds the
  // token: never log it). Empty before the first Navigate. UI thread.
  const std::string& url() const { return url_; }

  // Page-server side, any thread: a socket was admitted with `ticket`, a
  // text came in on it, it closed.
  void Opened(std::shared_ptr<PageSocket> socket, const std::string& ticket);
  void Received(const PageSocket* socket, std::string text);
  void Closed(const PageSocket* socket);

 private:
  struct Script {
    std::string text;
    int64_t generation;  // -1: for any page; else a reply for that generation only
  };
  void Deliver(Script script);      // UI thread
  void Dispatch(std::string text);  // UI thread
  void ReplyTo(int64_t generation, int64_t id, const base::Json& result, std::string_view error);

  Bridge* const bridge_;
  const std::string name_;
  const std::unique_ptr<ViewBackend> backend_;
  Handlers handlers_;  // UI thread

  // UI thread only.
  std::string ticket_;
  std::string url_;
  std::weak_ptr<PageSocket> socket_;
  const PageSocket* socket_id_ = nullptr;
  int64_t generation_ = 0;

  mutable std::mutex mu_;
  bool ready_ = false;        // guarded by mu_
  std::deque<Script> queue_;  // guarded by mu_
};

class Bridge {
 public:
  // `new_token` makes tokens and tickets (RandomToken unless a test gives
  // its own).
  explicit Bridge(PostFn post, std::function<std::string()> new_token = RandomToken);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The page server's root address, "http://127.0.0.1:<port>/". Set once,
  // before the first Navigate.
  void SetBase(std::string base) { base_ = std::move(base); }
  const std::string& base() const { return base_; }
  // The run token (a secret: never log it).
  const std::string& token() const { return token_; }

  std::shared_ptr<View> NewView(std::string name, std::unique_ptr<ViewBackend> backend);
  // Handlers every view falls back to (UI thread).
  Handlers& common() { return common_; }

  // The view whose current ticket `ticket` is, when `token` is the run
  // token; else null. Both compared in constant time. Any thread.
  std::shared_ptr<View> Admit(std::string_view token, std::string_view ticket);

 private:
  friend class View;
  bool Post(std::function<void()> fn) { return post_(std::move(fn)); }
  std::string NewTicket(View* view);  // retires the view's earlier ticket

  const PostFn post_;
  const std::function<std::string()> new_token_;
  const std::string token_;
  std::string base_;
  Handlers common_;

  std::mutex mu_;
  std::vector<std::pair<std::string, std::weak_ptr<View>>> tickets_;  // guarded by mu_
};

}  // namespace host

#endif  // SLOGAR_HOST_PAGE_BRIDGE_H_
