// The X clipboard owner: a thread with a display of its own and a hidden
// window that owns CLIPBOARD while an offer stands. It answers TARGETS,
// TIMESTAMP, MULTIPLE and each format of the offer (large ones by INCR),
// notes who read a data format (the requestor's client) and hears the
// clipboard's loss by SelectionClear and by XFixes owner notices. Snapshots
// ask the owner for TARGETS and then each format, within the caps. At the end
// a clipboard manager is asked to keep our content (SAVE_TARGETS).
//
// Other threads hand their calls to the X thread through a queue and an
// eventfd, and wait for the answer.
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "win/clipboard.h"
#include "win/typing.h"
#include "win/x11_linux.h"

namespace win {
namespace {

using Clock = std::chrono::steady_clock;

// How long a call from another thread waits for the X thread.
constexpr std::chrono::seconds kCallWait{5};
// How long the clipboard manager may take to save our content at the end.
constexpr std::chrono::seconds kSaveWait{2};
// Targets a snapshot leaves out: the protocol's own, and text encodings
// that UTF8_STRING stands for.
constexpr const char* kNotContent[] = {"TARGETS",      "TIMESTAMP", "MULTIPLE", "DELETE",
                                       "SAVE_TARGETS", "INCR",      "TEXT",     "COMPOUND_TEXT"};

class XClipboardOwner : public ClipboardOwner {
 public:
  XClipboardOwner(Display* dpy, int wake) : dpy_(dpy), wake_(wake) {
    clipboard_ = x11::Intern(dpy, "CLIPBOARD");
    targets_ = x11::Intern(dpy, "TARGETS");
    timestamp_ = x11::Intern(dpy, "TIMESTAMP");
    multiple_ = x11::Intern(dpy, "MULTIPLE");
    incr_ = x11::Intern(dpy, "INCR");
    utf8_ = x11::Intern(dpy, "UTF8_STRING");
    plain_utf8_ = x11::Intern(dpy, "text/plain;charset=utf-8");
    atom_pair_ = x11::Intern(dpy, "ATOM_PAIR");
    manager_ = x11::Intern(dpy, "CLIPBOARD_MANAGER");
    save_targets_ = x11::Intern(dpy, "SAVE_TARGETS");
    prop_ = x11::Intern(dpy, "SLOGAR_CLIP");
    for (const char* name : kNotContent) not_content_.push_back(x11::Intern(dpy, name));
    win_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win_, PropertyChangeMask);
    int error_base = 0;
    if (XFixesQueryExtension(dpy, &fixes_event_, &error_base)) {
      XFixesSelectSelectionInput(dpy, win_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    } else {
      fixes_event_ = -1;
    }
    const long max = std::max(XExtendedMaxRequestSize(dpy), XMaxRequestSize(dpy));
    chunk_ = std::min<size_t>(size_t{256} << 10, static_cast<size_t>(max) * 4 - 1024);
    XFlush(dpy);
    thread_ = std::thread([this] { Loop(); });
  }

  ~XClipboardOwner() override {
    Call([this] {
      SaveToManager();
      quit_ = true;
      return true;
    });
    thread_.join();
    close(wake_);
    // A display whose server went away may still hold Xlib's lock: no call
    // touches it any more.
    if (!x11::Dead(dpy_)) XDestroyWindow(dpy_, win_);
    x11::Close(dpy_);
  }

  ClipContent Snapshot() override {
    ClipContent out;
    Call([&] {
      out = owned_ ? content_ : Fetch();
      return true;
    });
    return out;
  }

  std::string Text() override {
    std::string out;
    Call([&] {
      const ClipContent content = owned_ ? content_ : FetchText();
      for (const ClipFormat& f : content) {
        if (f.name == "UTF8_STRING") out = f.data;
      }
      return true;
    });
    return out;
  }

  uint64_t OfferText(const std::string& text, base::Error* err) override {
    return Offer({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}}, err);
  }

  uint64_t Offer(const ClipContent& content, base::Error* err) override {
    uint64_t offer = 0;
    bool answered = Call([&] {
      offer = Own(content);
      return true;
    });
    if (!answered || offer == 0) {
      *err = kErrClipboardRefused;
      return 0;
    }
    return offer;
  }

  bool Holds(uint64_t offer) override {
    std::lock_guard<std::mutex> lock(mu_);
    return offer != 0 && offer == holding_;
  }

  std::optional<ClipNotice> Next() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (notices_.empty()) return std::nullopt;
    ClipNotice n = notices_.front();
    notices_.pop_front();
    return n;
  }

 private:
  // An INCR transfer to a requestor: its next chunk goes when it deletes the
  // property.
  struct Outgoing {
    ::Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t sent = 0;
    uint64_t offer;
  };

  // Runs `fn` on the X thread and waits for it; false when the thread did
  // not answer (the server is gone, or it is stuck).
  bool Call(std::function<bool()> fn) {
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = done->get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return false;
      calls_.push_back([fn = std::move(fn), done] { done->set_value(fn()); });
    }
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    return answer.wait_for(kCallWait) == std::future_status::ready && answer.get();
  }

  void Loop() {
    while (!quit_ && !x11::Dead(dpy_)) {
      while (XPending(dpy_) > 0 && !x11::Dead(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        Handle(e);
      }
      std::deque<std::function<void()>> calls;
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls.swap(calls_);
      }
      for (auto& c : calls) c();
      if (quit_ || x11::Dead(dpy_)) break;
      if (XPending(dpy_) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) {
        uint64_t n;
        (void)!read(wake_, &n, sizeof n);
      }
    }
    std::deque<std::function<void()>> left;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      holding_ = 0;
      left.swap(calls_);
    }
    for (auto& c : left) c();  // answered from here, however late
  }

  // A server time stamp: the time of a property change on our window.
  Time ServerTime() {
    unsigned char nothing = 0;
    XChangeProperty(dpy_, win_, prop_, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent e;
    XIfEvent(
        dpy_, &e,
        [](Display*, XEvent* ev, XPointer arg) -> Bool {
          auto* self = reinterpret_cast<XClipboardOwner*>(arg);
          return ev->type == PropertyNotify && ev->xproperty.window == self->win_ &&
                 ev->xproperty.atom == self->prop_;
        },
        reinterpret_cast<XPointer>(this));
    return e.xproperty.time;
  }

  uint64_t Own(const ClipContent& content) {
    own_time_ = ServerTime();
    XSetSelectionOwner(dpy_, clipboard_, win_, own_time_);
    if (XGetSelectionOwner(dpy_, clipboard_) != win_) return 0;
    content_ = content;
    owned_ = true;
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = ++offers_;
    return holding_;
  }

  void Lost() {
    if (!owned_) return;
    owned_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    notices_.push_back(ClipNotice{ClipNotice::Kind::kLost, holding_, 0});
    holding_ = 0;
  }

  void Read(uint64_t offer, ::Window requestor) {
    std::lock_guard<std::mutex> lock(mu_);
    notices_.push_back(ClipNotice{ClipNotice::Kind::kRead, offer, x11::ClientOf(dpy_, requestor)});
  }

  void Handle(const XEvent& e) {
    if (e.type == SelectionRequest) {
      Serve(e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
      Lost();
    } else if (fixes_event_ >= 0 && e.type == fixes_event_ + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      // A notice older than our own taking of the clipboard is about an
      // earlier owner.
      if (n.selection == clipboard_ && n.owner != win_ && n.selection_timestamp >= own_time_)
        Lost();
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      Continue(e.xproperty.window, e.xproperty.atom);
    }
  }

  const ClipFormat* Format(Atom target) {
    if (target == None) return nullptr;
    char* name = XGetAtomName(dpy_, target);
    if (name == nullptr) return nullptr;
    const ClipFormat* found = nullptr;
    for (const ClipFormat& f : content_) {
      if (f.name == name) found = &f;
    }
    XFree(name);
    return found;
  }

  // Puts the answer for `target` into `property` of `requestor`; false when
  // there is none. A data format counts as read once it is all there.
  bool Answer(::Window requestor, Atom target, Atom property, bool allow_incr) {
    if (target == targets_) {
      std::vector<Atom> list = {targets_, timestamp_, multiple_};
      for (const ClipFormat& f : content_) list.push_back(x11::Intern(dpy_, f.name.c_str()));
      XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp_) {
      long t = static_cast<long>(own_time_);
      XChangeProperty(dpy_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
      return true;
    }
    const ClipFormat* f = Format(target);
    if (f == nullptr) return false;
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t offer = holding_;
    if (f->data.size() > chunk_) {
      if (!allow_incr) return false;
      long size = static_cast<long>(f->data.size());
      XSelectInput(dpy_, requestor, PropertyChangeMask);
      XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      outgoing_.push_back(Outgoing{requestor, property, target, f->data, 0, offer});
      return true;
    }
    XChangeProperty(dpy_, requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(f->data.data()),
                    static_cast<int>(f->data.size()));
    notices_.push_back(ClipNotice{ClipNotice::Kind::kRead, offer, x11::ClientOf(dpy_, requestor)});
    return true;
  }

  void Serve(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    const Atom property = r.property != None ? r.property : r.target;  // an old client's request
    x11::TakeError(dpy_);
    if (owned_ && r.selection == clipboard_ && r.owner == win_) {
      if (r.target == multiple_) {
        if (ServeMultiple(r.requestor, property)) reply.property = property;
      } else if (Answer(r.requestor, r.target, property, true)) {
        reply.property = property;
      }
    }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
    x11::TakeError(dpy_);  // a requestor that went away meanwhile
  }

  // MULTIPLE: the property holds (target, property) pairs; a pair that
  // cannot be answered gets None for its property.
  bool ServeMultiple(::Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) != Success ||
        data == nullptr || format != 32) {
      if (data != nullptr) XFree(data);
      return false;
    }
    std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
    XFree(data);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (!Answer(requestor, pairs[i], pairs[i + 1], false)) pairs[i + 1] = None;
    }
    XChangeProperty(dpy_, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  // The next INCR chunk, after the requestor took the last one; the empty
  // chunk ends the transfer, which then counts as read.
  void Continue(::Window requestor, Atom property) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      const size_t n = std::min(chunk_, it->data.size() - it->sent);
      x11::TakeError(dpy_);
      XChangeProperty(dpy_, requestor, property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->sent),
                      static_cast<int>(n));
      it->sent += n;
      const bool gone = x11::TakeError(dpy_) != 0;
      if (n == 0 || gone) {
        if (!gone) Read(it->offer, requestor);
        outgoing_.erase(it);
      }
      return;
    }
  }

  // Waits for an event that `match` accepts, handling the others; false
  // when the deadline passed or the server is gone.
  template <typename Match>
  bool WaitEvent(Clock::time_point deadline, XEvent* out, Match match) {
    for (;;) {
      while (XPending(dpy_) > 0 && !x11::Dead(dpy_)) {
        XNextEvent(dpy_, out);
        if (match(*out)) return true;
        Handle(*out);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (x11::Dead(dpy_) || left.count() <= 0) return false;
      pollfd fd = {ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // Asks the owner for `target` into our property and reads it (INCR
  // included); false when it gave nothing within the deadline or over `cap`.
  bool Convert(Atom target, Clock::time_point deadline, size_t cap, std::string* out, Atom* type) {
    XDeleteProperty(dpy_, win_, prop_);
    XConvertSelection(dpy_, clipboard_, target, prop_, win_, CurrentTime);
    XEvent e;
    if (!WaitEvent(deadline, &e, [&](const XEvent& ev) {
          return ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
                 ev.xselection.target == target;
        })) {
      return false;
    }
    if (e.xselection.property == None) return false;
    int format = 0;
    if (!TakeProperty(out, type, &format)) return false;
    if (*type != incr_) return out->size() <= cap;
    long hint = out->size() >= sizeof(long) ? *reinterpret_cast<const long*>(out->data()) : 0;
    if (hint < 0 || static_cast<size_t>(hint) > cap) {
      XDeleteProperty(dpy_, win_, prop_);
      return false;
    }
    out->clear();
    for (;;) {
      if (!WaitEvent(deadline, &e, [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == win_ &&
                   ev.xproperty.atom == prop_ && ev.xproperty.state == PropertyNewValue;
          })) {
        return false;
      }
      std::string chunk;
      if (!TakeProperty(&chunk, type, &format)) return false;
      if (chunk.empty()) return true;
      if (out->size() + chunk.size() > cap) return false;
      *out += chunk;
    }
  }

  // Reads and deletes our property; only 8-bit data (and the INCR size).
  bool TakeProperty(std::string* out, Atom* type, int* format) {
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, win_, prop_, 0, static_cast<long>(kClipFormatCap / 4 + 1), True,
                           AnyPropertyType, type, format, &n, &after, &data) != Success) {
      return false;
    }
    bool ok = data != nullptr && after == 0;
    if (ok && *format == 8) {
      out->assign(reinterpret_cast<const char*>(data), n);
    } else if (ok && *type == incr_ && *format == 32 && n == 1) {
      out->assign(reinterpret_cast<const char*>(data), sizeof(long));
    } else {
      ok = false;
    }
    if (data != nullptr) XFree(data);
    return ok;
  }

  ClipContent Fetch() {
    ClipContent out;
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return out;
    const auto deadline = Clock::now() + kClipSnapshotTime;
    XDeleteProperty(dpy_, win_, prop_);
    XConvertSelection(dpy_, clipboard_, targets_, prop_, win_, CurrentTime);
    XEvent e;
    if (!WaitEvent(deadline, &e,
                   [&](const XEvent& ev) {
                     return ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
                            ev.xselection.target == targets_;
                   }) ||
        e.xselection.property == None) {
      return out;
    }
    std::vector<Atom> targets;
    {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, win_, prop_, 0, 4096, True, XA_ATOM, &type, &format, &n, &after,
                             &data) == Success &&
          data != nullptr) {
        if (format == 32)
          targets.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
        XFree(data);
      }
    }
    size_t total = 0;
    for (Atom t : targets) {
      if (std::find(not_content_.begin(), not_content_.end(), t) != not_content_.end()) continue;
      if (Clock::now() >= deadline) break;
      std::string data;
      Atom type = None;
      if (!Convert(t, deadline, std::min(kClipFormatCap, kClipTotalCap - total), &data, &type))
        continue;
      char* name = XGetAtomName(dpy_, t);
      if (name == nullptr) continue;
      total += data.size();
      out.push_back(ClipFormat{name, std::move(data)});
      XFree(name);
    }
    return out;
  }

  ClipContent FetchText() {
    std::string data;
    Atom type = None;
    if (XGetSelectionOwner(dpy_, clipboard_) == None ||
        !Convert(utf8_, Clock::now() + kClipSnapshotTime, kClipFormatCap, &data, &type)) {
      return {};
    }
    return {ClipFormat{"UTF8_STRING", std::move(data)}};
  }

  // Hands our content to a clipboard manager, which then owns it, so it
  // outlives the program.
  void SaveToManager() {
    if (!owned_ || content_.empty() || XGetSelectionOwner(dpy_, manager_) == None) return;
    XConvertSelection(dpy_, manager_, save_targets_, prop_, win_, CurrentTime);
    XEvent e;
    WaitEvent(Clock::now() + kSaveWait, &e, [&](const XEvent& ev) {
      return ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
             ev.xselection.target == save_targets_;
    });
  }

  Display* dpy_;
  const int wake_;
  ::Window win_;
  Atom clipboard_, targets_, timestamp_, multiple_, incr_, utf8_, plain_utf8_, atom_pair_, manager_,
      save_targets_, prop_;
  std::vector<Atom> not_content_;
  int fixes_event_ = -1;
  size_t chunk_ = 0;

  // The X thread's own.
  ClipContent content_;
  bool owned_ = false;
  Time own_time_ = CurrentTime;
  std::vector<Outgoing> outgoing_;
  bool quit_ = false;

  std::mutex mu_;
  std::deque<std::function<void()>> calls_;  // guarded by mu_
  std::deque<ClipNotice> notices_;           // guarded by mu_
  uint64_t offers_ = 0;                      // guarded by mu_
  uint64_t holding_ = 0;                     // guarded by mu_: our offer on the clipboard, 0 none
  bool ended_ = false;                       // guarded by mu_

  std::thread thread_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> NewClipboardOwner(base::Error* err) {
  Display* dpy = x11::Open();
  int wake = dpy != nullptr ? eventfd(0, EFD_CLOEXEC) : -1;
  if (wake < 0) {
    x11::Close(dpy);
    *err = kErrNoWindows;
    return nullptr;
  }
  return std::make_unique<XClipboardOwner>(dpy, wake);
}

}  // namespace win
