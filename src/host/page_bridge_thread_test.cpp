/*
 * Runs a Bridge and one View through navigations, page sockets and calls, and compares the script
 * each fake socket recorded. The fixture builds both on a hand-drained loop with a counting token
 * source, so addresses and tickets are predictable. A typical test navigates, connects with the
 * ticket found in the new address, then emits events or sends calls, drains the loop and looks at
 * the socket. Navigation has to come before Connect, which reads the ticket out of the view's
 * address.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/page_bridge.h"
#include "host/page_bridge_testing.h"

namespace host {
namespace {

// tokens_ is declared ahead of bridge_, so the counter is already zero if the bridge asks for a
// token while it is being built.
class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : bridge_(loop_.post(), [this] { return "s" + std::to_string(++tokens_); }) {
    bridge_.SetBase("http://127.0.0.1:9/");
    view_ = bridge_.NewView("main", std::make_unique<RecordingBackend>(&urls_));
  }

  // The ticket of the view's current navigation, as the page reads it.
  std::string Ticket() const { return view_->url().substr(view_->url().find("&k=") + 3); }

  // Connects a new page socket the way the page server does.
  std::shared_ptr<FakeSocket> Connect() {
    // Admit answers the upgrade request and Opened follows once the handshake is done, both with
    // the same ticket; the drain then runs what the view posted.
    auto admitted = bridge_.Admit(bridge_.token(), Ticket());
    EXPECT_EQ(admitted, view_);
    auto socket = std::make_shared<FakeSocket>();
    view_->Opened(socket, Ticket());
    loop_.Drain();
    return socket;
  }

  // The socket's address tells the view which page is speaking, so a test can also send a call
  // from a page that was already replaced.
  void Call(const std::shared_ptr<FakeSocket>& socket, const std::string& text) {
    view_->Received(socket.get(), text);
    loop_.Drain();
  }

  // Destruction runs from the bottom up: the view goes before the urls_ its backend writes to, and
  // the loop goes last because bridge_ posts into it through a captured pointer.
  ManualLoop loop_;
  int tokens_ = 0;
  Bridge bridge_;
  std::vector<std::string> urls_;
  std::shared_ptr<View> view_;
};

TEST_F(ViewTest, NavigationCarriesTokenAndTicketInTheFragment) {
  view_->Navigate("index.html");
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0], "http://127.0.0.1:9/index.html#t=s1&k=s2");
  EXPECT_EQ(bridge_.Admit("s1", "s2"), view_);
  EXPECT_EQ(bridge_.Admit("s9", "s2"), nullptr);  // wrong token
  EXPECT_EQ(bridge_.Admit("s1", "s1"), nullptr);  // the token is no ticket
  // A query with neither key reaches Admit as two empty strings.
  EXPECT_EQ(bridge_.Admit("", ""), nullptr);
}

TEST_F(ViewTest, EventsBeforeLoadArriveAfterItInOrder) {
  view_->Navigate("index.html");
  // With no socket open the view must hold both scripts; events and Eval text share one queue, so
  // they come out in the order they went in.
  view_->Emit("state", {{"n", 1}});
  view_->Eval("x()");
  loop_.Drain();
  EXPECT_FALSE(view_->ready());
  auto socket = Connect();
  view_->Emit("status", "ok");
  loop_.Drain();
  EXPECT_TRUE(view_->ready());
  EXPECT_EQ(socket->sent(), (std::vector<std::string>{R"(window.__ev("state",{"n":1}))", "x()",
                                                      R"(window.__ev("status","ok"))"}));
}

TEST_F(ViewTest, NavigateDropsTheQueueAndRefusesTheEarlierTicket) {
  view_->Navigate("index.html");
  // Saved before the second navigation, after which Ticket() would return the new one.
  std::string old_ticket = Ticket();
  view_->Emit("old", nullptr);
  loop_.Drain();
  view_->Navigate("log.html");
  view_->Emit("new", nullptr);
  loop_.Drain();
  EXPECT_EQ(bridge_.Admit(bridge_.token(), old_ticket), nullptr);
  // A socket admitted just before the navigation is turned away when it opens.
  auto late = std::make_shared<FakeSocket>();
  view_->Opened(late, old_ticket);
  loop_.Drain();
  EXPECT_TRUE(late->closed());
  EXPECT_TRUE(late->sent().empty());
  auto socket = Connect();
  EXPECT_EQ(socket->sent(), (std::vector<std::string>{R"(window.__ev("new",null))"}));
}

TEST_F(ViewTest, ScriptsFromEachThreadKeepTheirOrder) {
  view_->Navigate("index.html");
  auto socket = Connect();
  // Each thread writes texts such as "2:0", "2:1", "2:2" while another thread drains. Threads may
  // interleave freely, but the numbers of one thread must rise without a gap.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) view_->Eval(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  std::thread ui([this] {
    for (int i = 0; i < 50; ++i) loop_.Drain();
  });
  for (auto& th : threads) th.join();
  ui.join();
  // The fifty drains may be over before the last Eval, so one more after both joins delivers the
  // rest.
  loop_.Drain();
  std::vector<int> next(kThreads, 0);
  for (const std::string& s : socket->sent()) {
    // One digit is enough for four threads, which puts the counter at index 2, behind the colon.
    int t = s[0] - '0';
    EXPECT_EQ(s.substr(2), std::to_string(next[t])) << "thread " << t;
    ++next[t];
  }
  // Scripts missing from a thread's end show up only here, since the loop above sees no gap.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(ViewTest, CallsGoToTheViewTableThenCommonAndUnknownOnesFail) {
  view_->handlers()["who"] = [](const Params&, const Reply& r) { r("view"); };
  bridge_.common()["who"] = [](const Params&, const Reply& r) { r("common"); };
  bridge_.common()["echo"] = [](const Params& p, const Reply& r) { r(p.At(0)); };
  bridge_.common()["fail"] = [](const Params&, const Reply& r) { r(nullptr, "сбой"); };
  bridge_.common()["twice"] = [](const Params&, const Reply& r) {
    r(1);
    r(2);  // ignored: a call settles once
  };
  view_->Navigate("index.html");
  auto socket = Connect();
  Call(socket, R"({"id":1,"method":"who","params":[]})");
  Call(socket, R"({"id":2,"method":"echo","params":["<a>"]})");
  Call(socket, R"({"id":3,"method":"foo"})");
  Call(socket, R"({"id":4,"method":"fail"})");
  Call(socket, R"({"id":5,"method":"twice"})");
  Call(socket, R"({"id":"6","method":"echo"})");  // not a call: no answer
  Call(socket, "not json");
  // Seven messages give five answers, in call order because every handler here replies before its
  // Call returns.
  EXPECT_EQ(socket->sent(), (std::vector<std::string>{
                                R"(window.__rpcDone(1,"view",null))",
                                R"(window.__rpcDone(2,"\u003ca\u003e",null))",
                                R"(window.__rpcDone(3,null,"нет метода foo"))",
                                R"(window.__rpcDone(4,null,"сбой"))",
                                R"(window.__rpcDone(5,1,null))",
                            }));
}

TEST_F(ViewTest, ALateReplyForAReloadedPageIsDropped) {
  std::optional<Reply> waiting;
  // Keeps the reply without using it, so call 1 is still open when its page goes away.
  bridge_.common()["slow"] = [&](const Params&, const Reply& r) { waiting = r; };
  bridge_.common()["echo"] = [](const Params& p, const Reply& r) { r(p.At(0)); };
  view_->Navigate("index.html");
  auto first = Connect();
  Call(first, R"({"id":1,"method":"slow"})");
  ASSERT_TRUE(waiting);
  // The page reloads: the old socket closes, the new one starts its ids at 1.
  view_->Closed(first.get());
  loop_.Drain();
  // No navigation happened in between, so the same ticket admits the reloaded page.
  auto second = Connect();
  (*waiting)("late");
  loop_.Drain();
  // Reuses id 1 on purpose: had "late" reached this page, it would have settled the wrong call.
  Call(second, R"({"id":1,"method":"echo","params":["fresh"]})");
  EXPECT_TRUE(first->sent().empty());
  EXPECT_EQ(second->sent(), (std::vector<std::string>{R"(window.__rpcDone(1,"fresh",null))"}));
}

TEST_F(ViewTest, ANewSocketReplacesTheOldOne) {
  bridge_.common()["echo"] = [](const Params& p, const Reply& r) { r(p.At(0)); };
  view_->Navigate("index.html");
  auto first = Connect();
  auto second = Connect();
  EXPECT_TRUE(first->closed());
  Call(first, R"({"id":1,"method":"echo","params":[1]})");  // the replaced page is not heard
  view_->Closed(first.get());                               // nor does its closing matter
  // If the first socket's closing had counted, the view would hold this event instead of sending
  // it to the second.
  view_->Emit("e", 2);
  loop_.Drain();
  EXPECT_TRUE(first->sent().empty());
  EXPECT_EQ(second->sent(), (std::vector<std::string>{R"(window.__ev("e",2))"}));
}

TEST_F(ViewTest, RepliesOutliveTheirViewHarmlessly) {
  std::optional<Reply> waiting;
  bridge_.common()["slow"] = [&](const Params&, const Reply& r) { waiting = r; };
  view_->Navigate("index.html");
  auto socket = Connect();
  Call(socket, R"({"id":1,"method":"slow"})");
  // Gives up the fixture's hold on the view while `waiting` still has the reply, so answering must
  // neither crash nor reach the socket.
  view_.reset();
  (*waiting)("late");
  loop_.Drain();
  EXPECT_TRUE(socket->sent().empty());
}

}  // namespace
}  // namespace host
