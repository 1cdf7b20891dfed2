/*
 * Carries scripts from the host to a page and calls from the page back. Navigate issues a ticket,
 * Admit finds the view by it, and Opened makes the socket current. A page's text then goes through
 * Received and Dispatch to a handler, whose Reply returns through ReplyTo and Deliver. Calls from
 * other threads only post, so each posted task first checks that the view still lives and, where
 * it matters, that its socket, ticket or generation is still the current one.
 */
#include "host/page_bridge.h"

#include <exception>
#include <utility>

namespace host {
namespace {

// Compares without an early exit, so the time taken does not tell how much
// of a guess was right.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Reply::Reply(Send send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

void Reply::operator()(const base::Json& result, std::string_view error) const {
  // The exchange settles races: of several threads replying at once, exactly one sees false and
  // sends.
  if (state_->done.exchange(true)) return;
  state_->send(result, error);
}

View::View(Bridge* bridge, std::string name, std::unique_ptr<ViewBackend> backend)
    : bridge_(bridge), name_(std::move(name)), backend_(std::move(backend)) {}

// The ticket is registered and the URL complete before the backend is told, because the page may
// connect as soon as it loads. An Eval whose posted task runs only after this waits for the new
// page.
void View::Navigate(const std::string& page) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ready_ = false;
    queue_.clear();
  }
  ++generation_;
  if (auto old = socket_.lock()) old->Close();
  socket_.reset();
  // From here on, late texts and the close notice of the old socket match nothing and are ignored.
  socket_id_ = nullptr;
  ticket_ = bridge_->NewTicket(this);
  url_ = bridge_->base() + page + "#t=" + bridge_->token() + "&k=" + ticket_;
  backend_->Navigate(url_);
}

void View::Eval(std::string script) {
  std::weak_ptr<View> weak = weak_from_this();
  bridge_->Post([weak, script = std::move(script)]() mutable {
    if (auto self = weak.lock()) self->Deliver({std::move(script), -1});
  });
}

void View::Emit(std::string_view name, const base::Json& payload) {
  Eval(EventScript(name, payload));
}

bool View::ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ready_;
}

void View::Deliver(Script script) {
  // Scripts from Eval carry -1 and pass; a reply passes only while its own generation is current.
  if (script.generation >= 0 && script.generation != generation_) return;  // its page is gone
  std::shared_ptr<PageSocket> socket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ready_) {
      queue_.push_back(std::move(script));
      return;
    }
    // Copied under the lock but used after it, so no socket call is made while mu_ is held.
    socket = socket_.lock();
  }
  if (socket) socket->Send(std::move(script.text));
}

void View::Opened(std::shared_ptr<PageSocket> socket, const std::string& ticket) {
  std::weak_ptr<View> weak = weak_from_this();
  bridge_->Post([weak, socket, ticket] {
    auto self = weak.lock();
    // Admit ran earlier on the server's thread; a Navigate since then has replaced the ticket.
    if (!self || ticket != self->ticket_) {  // navigated on meanwhile
      socket->Close();
      return;
    }
    if (auto old = self->socket_.lock()) old->Close();
    self->socket_ = socket;
    // Kept only to compare identities, never to reach the socket through it.
    self->socket_id_ = socket.get();
    // A reload may reuse the ticket, so the socket itself must move the generation: the first
    // Navigate makes it 1, its socket 2, a reload 3, and a reply to a call made under 2 is
    // dropped.
    ++self->generation_;
    std::deque<Script> waiting;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->ready_ = true;
      // Swapped out so that sending happens without the lock. Order holds because Deliver also
      // runs on the UI thread and cannot slip a newer script in between.
      waiting.swap(self->queue_);
    }
    for (Script& s : waiting) {
      // A reply queued after the previous socket closed still has that page's generation and is
      // left out here.
      if (s.generation < 0 || s.generation == self->generation_) socket->Send(std::move(s.text));
    }
  });
}

void View::Received(const PageSocket* socket, std::string text) {
  std::weak_ptr<View> weak = weak_from_this();
  bridge_->Post([weak, socket, text = std::move(text)]() mutable {
    auto self = weak.lock();
    if (self && socket == self->socket_id_) self->Dispatch(std::move(text));
  });
}

void View::Closed(const PageSocket* socket) {
  std::weak_ptr<View> weak = weak_from_this();
  bridge_->Post([weak, socket] {
    auto self = weak.lock();
    // On a reload the new socket may open before the old one reports its end; that late notice
    // must not disconnect the new page.
    if (!self || socket != self->socket_id_) return;
    self->socket_.reset();
    self->socket_id_ = nullptr;
    std::lock_guard<std::mutex> lock(self->mu_);
    self->ready_ = false;  // what comes now waits for the next page
  });
}

void View::Dispatch(std::string text) {
  std::optional<RpcMsg> msg = DecodeRpc(text);
  // Text that does not decode gives no call id to answer, so it is ignored.
  if (!msg) return;
  std::weak_ptr<View> weak = weak_from_this();
  // The generation is taken now, when the call arrives, not when the handler answers, which may be
  // much later and from another thread.
  Reply reply([weak, generation = generation_, id = msg->id](const base::Json& result,
                                                             std::string_view error) {
    if (auto self = weak.lock()) self->ReplyTo(generation, id, result, error);
  });
  const Handler* handler = nullptr;
  if (auto it = handlers_.find(msg->method); it != handlers_.end()) {
    handler = &it->second;
  } else if (auto c = bridge_->common_.find(msg->method); c != bridge_->common_.end()) {
    handler = &c->second;
  }
  if (!handler) {
    reply(nullptr, "нет метода " + msg->method);
    return;
  }
  try {
    (*handler)(Params(std::move(msg->params)), reply);
  } catch (const std::exception& e) {
    // If the handler had already replied before throwing, this second reply has no effect.
    reply(nullptr, std::string("внутренняя ошибка: ") + e.what());
  }
}

void View::ReplyTo(int64_t generation, int64_t id, const base::Json& result,
                   std::string_view error) {
  std::weak_ptr<View> weak = weak_from_this();
  // The script is built on the caller's thread, so result and error need not outlive this call.
  bridge_->Post([weak, generation, script = ReplyScript(id, result, error)]() mutable {
    if (auto self = weak.lock()) self->Deliver({std::move(script), generation});
  });
}

// Members are initialised in the order they are declared, so new_token_ must stay declared before
// token_, which calls it.
Bridge::Bridge(PostFn post, std::function<std::string()> new_token)
    : post_(std::move(post)), new_token_(std::move(new_token)), token_(new_token_()) {}

std::shared_ptr<View> Bridge::NewView(std::string name, std::unique_ptr<ViewBackend> backend) {
  return std::make_shared<View>(this, std::move(name), std::move(backend));
}

std::string Bridge::NewTicket(View* view) {
  std::string ticket = new_token_();
  std::lock_guard<std::mutex> lock(mu_);
  // Drops this view's earlier ticket and those of views that have gone, so a view has at most one
  // entry.
  std::erase_if(tickets_, [view](const auto& entry) {
    auto v = entry.second.lock();
    return !v || v.get() == view;
  });
  // Needs a view owned by a shared_ptr, as NewView makes it; otherwise the weak pointer would be
  // empty and Admit would never find it.
  tickets_.emplace_back(ticket, view->weak_from_this());
  return ticket;
}

std::shared_ptr<View> Bridge::Admit(std::string_view token, std::string_view ticket) {
  bool token_ok = SameSecret(token, token_);
  std::shared_ptr<View> found;
  std::lock_guard<std::mutex> lock(mu_);
  // Goes through all tickets without stopping at a match, and the token's result is applied only
  // at the end. The ticket is not used up, so a reloaded page can connect with it again.
  for (const auto& [t, view] : tickets_) {
    if (SameSecret(ticket, t)) found = view.lock();
  }
  return token_ok ? found : nullptr;
}

}  // namespace host
