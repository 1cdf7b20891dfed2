// The loopback page server: the embedded page tree, "/look.js" and the page
// bridge's WebSocket, on 127.0.0.1 at a port the system picks.
//
// Only GET and HEAD are served (anything else: 405), only to requests whose
// Host is exactly "127.0.0.1:<port>" (else 403), and only files of the
// embedded tree, found by exact path (no file system; "..", "\" and NUL are
// refused; "/" is index.html). Every answer carries
// "X-Content-Type-Options: nosniff" and a content type from a fixed table.
// With the bridge on, every HTML page gets <script src="/__bridge.js"> first
// in its head; that script connects the page to "/__bridge", the WebSocket
// that needs the server's own Host and Origin, the run token and the view's
// current ticket (Bridge::Admit). A refused request gets 403 and reaches no
// handler.
//
//   host::Bridge bridge(post);
//   base::Error err;
//   auto server = host::PageServer::Start({host::UiTree(), look, &bridge}, &err);
//   bridge.SetBase(server->base());
//
// Connections that are not bridge sockets are capped (kMaxPlainConnections;
// the least recently active one is closed to make room), so idle
// connections of any local program cannot use up the descriptors that a
// page reload needs. An accept the system refuses (no descriptors left)
// closes the least recently active such connection and tries again after a
// pause instead of at once. Bridge sockets are never closed to make room.
//
// The server runs on a thread of its own until it is destroyed; the Bridge
// and the look function must outlive it. Thread-safe.
#ifndef SLOGAR_HOST_PAGE_SERVER_H_
#define SLOGAR_HOST_PAGE_SERVER_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "host/page_bridge.h"

namespace host {

inline const base::Error kErrNoPort = base::Error::New("не удалось занять порт для страниц");
// Connections without a bridge socket held at once.
inline constexpr int64_t kMaxPlainConnections = 64;

// One file of the embedded page tree: its path below "ui" ("index.html",
// "fonts/lora.woff2") and its bytes.
struct UiFile {
  std::string_view path;
  std::string_view data;
};
// The page tree built into the program (generated from src/ui at build time).
std::span<const UiFile> UiTree();

// Whether browsers refuse to load from `port` (the Fetch standard's list).
bool IsBadPort(int port);

// An open listening socket (its port chosen by the system).
class Listener {
 public:
  virtual ~Listener() = default;
  virtual int port() const = 0;
};
// Opens a listener on 127.0.0.1:0; null and *err on failure.
using ListenFn = std::function<std::unique_ptr<Listener>(base::Error* err)>;

// Listens until the port is one browsers accept, keeping refused listeners
// open meanwhile so the system cannot hand the same port back, and closing
// them at the end. A listen error, or 20 refused ports, is kErrNoPort.
std::unique_ptr<Listener> ListenGoodPort(const ListenFn& listen, base::Error* err);

class PageServer {
 public:
  struct Options {
    std::span<const UiFile> files;
    // The look object's JSON text for "/look.js", asked on every request
    // (from the server's thread).
    std::function<std::string()> look_json;
    // The bridge that admits sockets; null serves pages without a bridge.
    Bridge* bridge = nullptr;
  };

  // Starts serving; null and *err (kErrNoPort) when no port could be had.
  static std::unique_ptr<PageServer> Start(Options options, base::Error* err);
  // Stops serving and joins the server's thread.
  virtual ~PageServer() = default;

  // "http://127.0.0.1:<port>/".
  virtual const std::string& base() const = 0;
  virtual int port() const = 0;

  // What the server has done so far, for tests and diagnostics.
  struct Counts {
    int64_t accepted = 0;         // connections accepted
    int64_t accept_failures = 0;  // accepts the system refused
    int64_t dropped = 0;          // connections closed to make room
    int64_t plain_peak = 0;       // most connections without a bridge socket at once
  };
  virtual Counts counts() const = 0;
};

}  // namespace host

#endif  // SLOGAR_HOST_PAGE_SERVER_H_
