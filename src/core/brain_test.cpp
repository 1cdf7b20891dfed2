/*
 * Drives a Brain through BrainHarness: scripted model answers go in, and the tests compare the
 * requests sent, the text left in a field, the statuses, the clipboard and the busy flag. Ask,
 * Transform, FinishDictation and SelectionCommand have their results ready on return, while
 * RunCommand, Continue and SendChat hand the request to a task, so Wait comes before the results
 * are read. Settings, chat and undo state belong to one harness, so a new harness starts clean,
 * while steps on the same harness build on one another. The last test swaps the scripted chat for
 * the real HTTP path against a local server.
 */
#include "core/brain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "brain/cloud.h"
#include "brain/model_server_fake.h"
#include "brain/network.h"
#include "brain/prompts.h"
#include "core/brain_harness_fake.h"
#include "win/http.h"
#include "win/http_testserver.h"

namespace core {
namespace {

using brain::ChatArgs;
using brain::Message;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The last test searches for the middle run of this key and expects its final four characters
// after the mask, so a change here has to be made there too.
constexpr char kKey[] = "sk-TEST-0123456789abcdefWXYZ";

// The system message comes first because the global prompt is joined to it; the expected messages
// below rely on that.
const std::vector<Message> kMsgs = {{"system", "правила"}, {"user", "текст"}};

// Each case changes fresh settings, then one Ask must either send exactly one request with the
// listed arguments or fail with the listed text and send none.
TEST(BrainAskTest, ModesPickTheBackendOrSayWhatIsMissing) {
  const brain::CloudService& gemini = *brain::ServiceByID("gemini");
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    const char* err;  // "" on success
    // The request when one is made.
    std::string base{};
    // A case that leaves out the fields from here on expects an empty key and model, no_think off
    // and no extras. Error cases leave them out because the loop stops before comparing them.
    std::string key{};
    std::string model{};
    bool no_think = false;
    base::Json extras{};
  };
  const Case cases[] = {
      {"cloud: the service's defaults",
       [](Config& c) {
         c.brain_mode = BrainMode::kCloud;
         c.cloud_service = "gemini";
         c.cloud_key = kKey;
       },
       "", gemini.base, kKey, gemini.model, false, gemini.extras},
      {"cloud: own base and model",
       [](Config& c) {
         c.brain_mode = BrainMode::kCloud;
         c.cloud_service = "groq";
         c.cloud_base = "https://proxy.example/v1";
         c.cloud_key = kKey;
         c.cloud_model = "m";
       },
       "", "https://proxy.example/v1", kKey, "m"},
      {"cloud: no key",
       [](Config& c) {
         c.brain_mode = BrainMode::kCloud;
         c.cloud_service = "gemini";
       },
       "нет ключа API: Настройки → Мозг → Облачный сервис"},
      {"cloud: account placeholder",
       [](Config& c) {
         // There is a key but no cloud_base, and the table's address for this service still lacks
         // the account, so it counts as no address. ApplyCloudService is what fills the account
         // in.
         c.brain_mode = BrainMode::kCloud;
         c.cloud_service = "cloudflare";
         c.cloud_key = kKey;
       },
       "не задан адрес сервиса: Настройки → Мозг → Облачный сервис"},
      {"cloud: unknown service without base",
       [](Config& c) {
         c.brain_mode = BrainMode::kCloud;
         c.cloud_service = "nosuch";
         c.cloud_key = kKey;
       },
       "не задан адрес сервиса: Настройки → Мозг → Облачный сервис"},
      {"cloud: unknown service with base: no extras, no model",
       [](Config& c) {
         // The table knows nothing about this id, so the address and key come from the settings
         // and the model stays empty.
         c.brain_mode = BrainMode::kCloud;
         c.cloud_service = "nosuch";
         c.cloud_base = "https://h/v1";
         c.cloud_key = kKey;
       },
       "", "https://h/v1", kKey, ""},
      {"server",
       [](Config& c) {
         c.brain_mode = BrainMode::kServer;
         c.server_base = "http://10.0.0.2:8080/v1";
         c.server_key = kKey;
         c.server_model = "GigaChat";
       },
       "", "http://10.0.0.2:8080/v1", kKey, "GigaChat", true},
      {"server without model or key",
       [](Config& c) {
         c.brain_mode = BrainMode::kServer;
         // The address is passed on as typed: no "/v1" is added before the chat function gets it.
         c.server_base = "http://10.0.0.2:8080";
       },
       "", "http://10.0.0.2:8080", "", "", true},
      {"server: no address",
       [](Config& c) {
         c.brain_mode = BrainMode::kServer;
         c.server_model = "m";
       },
       "не задан адрес сервера: Настройки → Мозг"},
      {"pc",
       [](Config& c) {
         c.brain_mode = BrainMode::kPc;
         c.pc_base = "http://127.0.0.1:11434";
         c.pc_model = "qwen3";
       },
       "", "http://127.0.0.1:11434", "", "qwen3", true},
      {"pc: no address", [](Config& c) { c.brain_mode = BrainMode::kPc; },
       "не задан адрес Korvel/Ollama: Настройки → Мозг"},
      {"local: the engine's address, no key, no model",
       [](Config& c) {
         // The address expected here is FakeEngine's `base`. The server key is set on purpose, to
         // show that it does not leak into a request to the local engine; the model name goes to
         // the engine and not into the request.
         c.brain_mode = BrainMode::kLocal;
         c.local_model = "qwen3-4b";
         c.server_key = kKey;
       },
       "", "http://127.0.0.1:8091/v1", "", "", true},
      {"local: no model", [](Config& c) { c.brain_mode = BrainMode::kLocal; },
       "нейронка не выбрана: Настройки → Мозг → На этом компьютере"},
      {"off", [](Config& c) { c.brain_mode = BrainMode::kOff; }, "мозг выключен: Настройки → Мозг"},
      {"anything else", [](Config& c) { DecodeConfig(R"({"brain_mode": "nosuch"})", &c); },
       "мозг выключен: Настройки → Мозг"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrainHarness h;
    // The global prompt is set after the case's own changes, so the successful cases also check
    // how it is joined.
    h.Configure([&](Config& cfg) {
      c.set(cfg);
      cfg.prompt_system = "Всегда по-русски";
    });
    std::string answer;
    base::Error err = h.brain().Ask(kMsgs, "Сокращаю…", 700, &answer);
    EXPECT_EQ(err.text(), c.err);
    std::vector<ChatArgs> calls = h.chat.calls();
    // A missing setting has to be noticed before anything is sent.
    if (*c.err != '\0') {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // Nothing was pushed, so this is the answer FakeChat gives by itself.
    EXPECT_EQ(answer, "Ответ");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].base, c.base);
    EXPECT_EQ(calls[0].key, c.key);
    EXPECT_EQ(calls[0].model, c.model);
    EXPECT_EQ(calls[0].no_think, c.no_think);
    EXPECT_EQ(calls[0].extras, c.extras);
    EXPECT_EQ(calls[0].max_tokens, 700);
    EXPECT_EQ(calls[0].timeout, milliseconds(0));
    // The global prompt goes in front of the request's own system text with a blank line between,
    // as one system message and not two.
    EXPECT_EQ(calls[0].messages,
              (std::vector<Message>{{"system", "Всегда по-русски\n\nправила"}, {"user", "текст"}}));
  }
}

TEST(BrainAskTest, LocalEngineStartsTheModelOrSaysItIsMissing) {
  BrainHarness h;
  h.Configure([](Config& c) {
    c.brain_mode = BrainMode::kLocal;
    c.local_model = "qwen3-4b";
  });
  std::string answer;
  // Two calls in a row: the first has the engine take the model, and the second finds it there, so
  // the start message is said once and the label twice.
  ASSERT_TRUE(h.brain().Ask(kMsgs, "Сокращаю…", 0, &answer).ok());
  ASSERT_TRUE(h.brain().Ask(kMsgs, "Сокращаю…", 0, &answer).ok());
  const std::string said = h.StatusText();
  EXPECT_EQ(said, "Запускаю нейронку…\nСокращаю…\nСокращаю…\n");  // started once

  // The harness gives its own Brain an engine, so a second Brain is put together by hand with
  // deps.local left unset. It borrows the settings, busy flags and chat of `bare`; events and
  // tasks are declared before it and so outlive it.
  BrainHarness bare;
  BrainDeps deps;
  Events events;
  deps.config = &bare.store();
  deps.busy = &bare.busy;
  deps.events = &events;
  deps.chat = bare.chat.Fn();
  base::TaskRunner tasks;
  deps.tasks = &tasks;
  Brain without_engine(std::move(deps));
  // The Brain already exists at this point: it reads the settings when asked, not when built.
  bare.Configure([](Config& c) {
    c.brain_mode = BrainMode::kLocal;
    c.local_model = "qwen3-4b";
  });
  EXPECT_EQ(without_engine.Ask(kMsgs, "", 0, &answer).text(), "движок llama.cpp не установлен");
  EXPECT_TRUE(bare.chat.calls().empty());
}

TEST(BrainAskTest, ReasoningModelGetsOneMoreRequest) {
  const base::Json table_extras = brain::ServiceByID("gemini")->extras;
  BrainHarness h;
  h.Configure([](Config& c) {
    // No service is named, so the default one is used; the expected extras show that it is gemini.
    c.brain_mode = BrainMode::kCloud;
    c.cloud_key = kKey;
    c.prompt_system = "Глобально";
  });
  // The result holds the thoughts, an empty answer and the error, which is how a model that spent
  // its whole budget on reasoning looks to the Brain.
  h.chat.Push({"долго думал", "", brain::kErrNoAnswer});
  h.chat.PushAnswer("Итог");
  std::string answer;
  ASSERT_TRUE(h.brain().Ask(kMsgs, "Причёсываю…", 1024, &answer).ok());
  EXPECT_EQ(answer, "Итог");
  std::vector<ChatArgs> calls = h.chat.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].extras, table_extras);
  EXPECT_EQ(calls[0].max_tokens, 1024);
  // The second request replaces the table's extras with a high effort, raises the limit from 1024
  // to 16384 tokens and allows 300 seconds.
  EXPECT_EQ(calls[1].extras, (base::Json{{"reasoning_effort", "high"}}));
  EXPECT_EQ(calls[1].max_tokens, 16384);
  EXPECT_EQ(calls[1].timeout, milliseconds(seconds(300)));
  EXPECT_EQ(calls[1].messages, calls[0].messages);  // the system prompt only once
  EXPECT_EQ(calls[1].messages[0].content, "Глобально\n\nправила");
  // The table is shared by the whole process, so an edit made for the second request would
  // otherwise change later requests as well.
  EXPECT_EQ(brain::ServiceByID("gemini")->extras, table_extras);  // the table is untouched
  EXPECT_NE(h.StatusText().find("Модель рассуждает — даю время до итогового ответа…"),
            std::string::npos);
  EXPECT_TRUE(h.reasoning().empty());  // reasoning without an answer is kept, not shown

  // A second empty answer is the error; a service without the extra keeps none.
  BrainHarness groq;
  groq.Configure([](Config& c) {
    c.brain_mode = BrainMode::kCloud;
    c.cloud_service = "groq";
    c.cloud_key = kKey;
  });
  // The fallback answers both requests alike. Exactly two calls show that the extra request is
  // made once and not in a loop.
  groq.chat.SetFallback({"м", "", brain::kErrNoAnswer});
  base::Error err = groq.brain().Ask(kMsgs, "", 0, &answer);
  EXPECT_TRUE(err.Is(brain::kErrNoAnswer));
  calls = groq.chat.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].extras.is_null());
  // The thoughts survive the error and can still be taken by the caller.
  EXPECT_EQ(groq.brain().TakeThinking(), "м");

  // Other backends are not asked again.
  BrainHarness server;
  server.Configure([](Config& c) {
    c.brain_mode = BrainMode::kServer;
    c.server_base = "http://h";
  });
  server.chat.SetFallback({"", "", brain::kErrNoAnswer});
  EXPECT_TRUE(server.brain().Ask(kMsgs, "", 0, &answer).Is(brain::kErrNoAnswer));
  EXPECT_EQ(server.chat.calls().size(), 1u);
}

TEST(BrainTransformTest, MarkdownAndDocumentContext) {
  // Expected prompts are built with the same functions the Brain uses, so rewording a prompt does
  // not break this test; what is checked is which parts are present and in what order.
  const std::string base_system = brain::MessagesFor("т", "короче", true, "", "")[0].content;
  const std::string note = "\n\n" + brain::ContextNote("до", "после");
  struct Case {
    const char* name;
    BrainMode mode;
    // Sets doc_context_cloud, which matters in cloud mode alone: the other backends get the
    // document text without it.
    bool opt_in;
    bool markdown;
    bool context;
    std::string system;
  };
  const Case cases[] = {
      {"cloud without the opt-in: no document text", BrainMode::kCloud, false, false, true,
       base_system},
      {"cloud with the opt-in", BrainMode::kCloud, true, false, true, base_system + note},
      {"server", BrainMode::kServer, false, false, true, base_system + note},
      {"pc", BrainMode::kPc, false, false, true, base_system + note},
      {"local", BrainMode::kLocal, false, false, true, base_system + note},
      {"Markdown field", BrainMode::kServer, false, true, false, base_system + kMarkdownNote},
      {"both", BrainMode::kServer, false, true, true, base_system + kMarkdownNote + note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrainHarness h;
    // The settings of all backends are filled in at once, so that c.mode alone decides which of
    // them is used.
    h.Configure([&](Config& cfg) {
      cfg.brain_mode = c.mode;
      cfg.cloud_key = kKey;
      cfg.server_base = "http://h";
      cfg.pc_base = "http://h";
      cfg.local_model = "m";
      cfg.doc_context_cloud = c.opt_in;
    });
    TextTarget target("т", "т");
    target.set_markdown(c.markdown);
    // The spaces and the newline are missing from `note`, so the context has to be trimmed before
    // it is quoted.
    if (c.context) target.set_context(" до ", "после\n");
    std::string out;
    ASSERT_TRUE(h.brain().TransformFor(&target, "т", "короче", true, &out).ok());
    ASSERT_EQ(h.chat.calls().size(), 1u);
    EXPECT_EQ(h.chat.calls()[0].messages[0].content, c.system);
    EXPECT_EQ(h.chat.calls()[0].max_tokens, 1024);
  }
  // Without a target: the plain messages.
  BrainHarness h;
  h.Configure([](Config& c) {
    c.brain_mode = BrainMode::kServer;
    c.server_base = "http://h";
  });
  // The answer has a lead-in line and a second variant under a heading; both are cut, leaving the
  // one sentence between them.
  h.chat.PushAnswer("Вот готовый текст:\n\nКоротко.\n\n**Или так:**\nИначе.");
  std::string out;
  ASSERT_TRUE(h.brain().Transform("т", "короче", true, &out).ok());
  EXPECT_EQ(out, "Коротко.");
  EXPECT_EQ(h.chat.calls()[0].messages[0].content, base_system);
  // Transform just returns the text. Until it is placed somewhere there is nothing to continue.
  EXPECT_FALSE(h.brain().CanContinue());
  // An answer that is nothing but a heading is no answer.
  h.chat.PushAnswer("Вот готовый текст:\n\n");
  EXPECT_TRUE(h.brain().Transform("т", "короче", true, &out).Is(brain::kErrNoAnswer));
}

TEST(KeepEdgeSpacesTest, SourceEdgesAroundTheTrimmedAnswer) {
  // The answer loses its own outer white space and takes the source's: " Слово " becomes "Слово"
  // and then "  Слово  ". Line ends follow the source too, so "\n" turns into "\r\n". A source of
  // nothing but spaces gives them once, in front, and not on both sides.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"  слово  ", " Слово ", "  Слово  "},
      {"абзац\r\n", "Абзац.\n", "Абзац.\r\n"},
      {"\tтекст", "Текст", "\tТекст"},
      {"текст", "\n Текст \n", "Текст"},
      {"   ", "ответ", "   ответ"},
      {"\u00A0текст\u00A0", "Текст", "Текст"},  // only the listed white space is kept
  };
  for (const auto& [source, result, want] : cases) {
    // PrintToString escapes tabs and line ends, which would be invisible in a failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(source)));
    EXPECT_EQ(KeepEdgeSpaces(source, result), want);
  }
}

// Each step acts, then the field's text and what the buttons offer are checked.
TEST(BrainStepsTest, CommandContinueUndoClear) {
  BrainHarness h;
  h.UseServer();
  auto field = std::make_shared<TextTarget>("Купить хлеб и молоко.");
  auto other = std::make_shared<TextTarget>("Другое поле");
  Brain& b = h.brain();
  // The steps share one field and one Brain, so each starts from the state the previous one left
  // and they can't be reordered. `text` is what `field` holds, even in the step that changes
  // `other`.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::string text;
    bool can_undo;
    bool can_continue;
  };
  const Step steps[] = {
      {"command over the field",
       [&] {
         // The lead-in line is dropped before the text is placed, so the undo record and the
         // continuation work with "Купить хлеб." alone.
         h.chat.PushAnswer("Вот готовый текст:\nКупить хлеб.");
         b.RunCommand(field, field->text(), "Слогарь, сделай короче", true);
       },
       "Купить хлеб.", true, true},
      {"continue: a new paragraph after a full stop",
       [&] {
         // The model returns just the new part; the Brain joins it to the placed text with a blank
         // line because that text ends in a full stop.
         h.chat.PushAnswer("И сыр.");
         b.Continue();
       },
       "Купить хлеб.\n\nИ сыр.", true, true},
      {"undo of the continuation: nothing left to continue", [&] { b.Undo(); }, "Купить хлеб.",
       false, false},
      {"command again",
       [&] {
         h.chat.PushAnswer("Хлеб.");
         b.RunCommand(field, field->text(), "короче", false);
       },
       "Хлеб.", true, true},
      {"an unrelated replacement and its undo: continue stays",
       [&] {
         // Replaced by hand and then remembered, as a session does it. One undo record is kept, so
         // this one pushes out the record of "Хлеб." and undo is off afterwards; continuing stays
         // possible because the text being continued was not the one undone.
         ASSERT_TRUE(other->ReplaceSession("Другое поле", "Иное"));
         b.RememberUndo(other, "Другое поле", "Иное");
         b.Undo();
       },
       "Хлеб.", false, true},
      {"clear with undo", [&] { b.ClearField(field, field->text()); }, "", true, false},
      {"undo the clearing", [&] { b.Undo(); }, "Хлеб.", false, false},
      {"a refused replacement goes to the clipboard and is not remembered",
       [&] {
         // The refusal is not switched off again, so this step has to stay last.
         field->set_refuse(true);
         h.chat.PushAnswer("Новый хлеб.");
         b.RunCommand(field, field->text(), "короче", false);
       },
       "Хлеб.", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    h.Wait();
    EXPECT_EQ(field->text(), s.text);
    EXPECT_EQ(b.CanUndo(), s.can_undo);
    EXPECT_EQ(b.CanContinue(), s.can_continue);
  }
  // One entry: the replacements that worked did not touch the clipboard.
  EXPECT_EQ(h.clipboard(), std::vector<std::string>{"Новый хлеб."});
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{
                "Заменить текст на месте не вышло — ответ скопирован в буфер обмена", KindWarn}));
  // Only the typed command asked to be remembered, as typed.
  ASSERT_EQ(h.history.items().size(), 1u);
  EXPECT_EQ(h.history.items()[0].text, "Слогарь, сделай короче");
  // The continuation sent the run's messages, the answer in place and the request.
  std::vector<ChatArgs> calls = h.chat.calls();
  // Stops the test before calls[1] is read if the continuation sent nothing.
  ASSERT_GE(calls.size(), 2u);
  // Four messages: the system and user messages of the first request, then the answer as it stands
  // in the field, then the request to go on.
  EXPECT_EQ(calls[1].messages.size(), 4u);
  EXPECT_EQ(calls[1].messages[0], calls[0].messages[0]);
  EXPECT_EQ(calls[1].messages[2], (Message{"assistant", "Купить хлеб."}));
  EXPECT_EQ(calls[1].messages[3], (Message{"user", kContinueRequest}));
  EXPECT_EQ(calls[0].messages[1].content, "Купить хлеб и молоко.");
  // The spoken name is cut from the command sent to the model, though the history keeps it.
  EXPECT_NE(calls[0].messages[0].content.find("Команда пользователя к тексту: сделай короче."),
            std::string::npos);
}

TEST(BrainStepsTest, SelectionKeepsItsSpacesAndCanBeContinuedAndUndone) {
  BrainHarness h;
  h.UseServer();
  // The selection includes the two spaces on each side. The model answers "Слово", the spaces are
  // put back around it, and "  слово  " is replaced by "  Слово  ", so the words around it do not
  // run together.
  auto field = std::make_shared<TextTarget>("Было  слово  тут", "  слово  ");
  h.chat.PushAnswer("Слово");
  // The whole field is passed as the text, but the target's non-empty selection takes precedence,
  // as the status and the prompt below show.
  h.brain().RunCommand(field, field->text(), "исправь", false);
  h.Wait();
  EXPECT_EQ(field->text(), "Было  Слово  тут");
  EXPECT_EQ(h.LastStatus().first, "Готово (над выделенным). Не понравилось — «Вернуть как было»");
  EXPECT_TRUE(h.chat.calls()[0].messages[0].content.starts_with(kBuiltinSelectionPrompt));
  EXPECT_TRUE(h.brain().CanContinue());
  h.brain().Undo();
  EXPECT_EQ(field->text(), "Было  слово  тут");
  EXPECT_FALSE(h.brain().CanContinue());  // the placed text was the record's
}

TEST(BrainStepsTest, SessionReplacementCanBeContinued) {
  BrainHarness h;
  h.UseServer();
  auto target = std::make_shared<TextTarget>("Купить хлеб и молоко. Слогарь, сделай списком");
  std::string out;
  h.chat.PushAnswer("- хлеб\n- молоко");
  // Only the words before the spoken command go to the model, while the replacement further down
  // covers the whole dictated text, command included.
  ASSERT_TRUE(
      h.brain()
          .TransformFor(target.get(), "Купить хлеб и молоко.", "сделай списком", false, &out)
          .ok());
  EXPECT_FALSE(h.brain().CanContinue());  // not placed yet
  ASSERT_TRUE(target->ReplaceSession(target->text(), out));
  // This call ties the placed text to the last transform: before it the Brain can't tell that
  // `out` reached a field, and after it both continuing and undoing work.
  h.brain().RememberUndo(target, "Купить хлеб и молоко. Слогарь, сделай списком", out);
  EXPECT_TRUE(h.brain().CanContinue());
  h.brain().Undo();
  EXPECT_EQ(target->text(), "Купить хлеб и молоко. Слогарь, сделай списком");
  EXPECT_FALSE(h.brain().CanContinue());
}

TEST(BrainStepsTest, FailuresAndSilentRefusals) {
  BrainHarness h;
  h.UseServer();
  auto field = std::make_shared<TextTarget>("Текст");
  h.chat.PushError(base::Error::New("сервер ответил 500: упало"));
  h.brain().RunCommand(field, field->text(), "короче", false);
  h.Wait();
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{"Мозг: сервер ответил 500: упало", KindError}));
  EXPECT_EQ(field->text(), "Текст");
  EXPECT_FALSE(h.brain().CanUndo());
  // A failed command must give the busy flag back, or later commands would be refused.
  EXPECT_EQ(h.busy.busy.load(), 0);

  // Counted here because most of the refusals below are silent. The blank text is the one that
  // says something, hence `said + 1` at the end.
  const size_t said = h.statuses().size();
  // Refused before a task is started, so the status is there without a Wait.
  h.brain().RunCommand(field, "  \n", "короче", false);
  EXPECT_EQ(h.LastStatus(), (std::pair<std::string, Kind>{"Нет текста для обработки", KindWarn}));
  h.brain().RunCommand(field, field->text(), " Слогарь, ", false);  // no command
  // While recording, a command, a chat message and a clearing are all dropped without a word.
  h.busy.recording.store(1);
  h.brain().RunCommand(field, field->text(), "короче", false);
  h.brain().SendChat("привет");
  h.brain().ClearField(field, field->text());
  h.busy.recording.store(0);
  {
    // Another kind of job holds the busy flag until the end of this block. The command is dropped,
    // and cancelling leaves a transcription alone.
    BusyGuard other_job(&h.busy, Job::kTranscribe);
    h.brain().RunCommand(field, field->text(), "короче", false);
    h.brain().CancelBrain();  // not a brain job: nothing to cancel
  }
  h.Wait();
  EXPECT_EQ(h.statuses().size(), said + 1);
  // The single request is the one that failed at the start; none of the refused calls reached the
  // model.
  EXPECT_EQ(h.chat.calls().size(), 1u);
  EXPECT_EQ(field->text(), "Текст");
}

TEST(BrainUndoTest, RefusedUndoPutsTheOldTextOnTheClipboard) {
  BrainHarness h;
  h.UseServer();
  auto field = std::make_shared<TextTarget>("Черновик");
  h.chat.PushAnswer("Чистовик");
  h.brain().RunCommand(field, field->text(), "причеши", false);
  h.Wait();
  // The field no longer contains "Чистовик", so ReplaceSession finds nothing to replace and the
  // undo has to fall back to the clipboard.
  field->set_text("пользователь всё переписал");
  // With the clipboard failing as well, the old text would have nowhere to go, so the record must
  // survive this undo.
  h.clipboard_fails = true;
  h.brain().Undo();
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{"Вернуть на место не вышло: буфер занят", KindError}));
  EXPECT_TRUE(h.brain().CanUndo());  // kept for another try
  h.clipboard_fails = false;
  h.brain().Undo();
  EXPECT_EQ(h.clipboard(), std::vector<std::string>{"Черновик"});
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{
                "Вернуть на место не вышло — прежний текст скопирован в буфер обмена", KindWarn}));
  // Once the old text is on the clipboard the record has done its job and is dropped.
  EXPECT_FALSE(h.brain().CanUndo());
}

// The brain's part of a dictation's end, as the session hands it over: the
// words before a spoken command, the whole text for tidying, or the spoken
// command over the selection; then the answer placed, copied or dropped.
TEST(BrainFinishTest, FinishDictationTable) {
  const char* kCommand = "Купить хлеб, Слогарь, сделай списком";
  // The "4 сл." in the statuses comes from this answer, where the two dashes count as words; the
  // dictated "привет всем" has just two.
  const char* kList = "- купить\n- хлеб";
  // Dictation without a spoken command is tidied with the first chip's command, so the expected
  // request follows the chip list if that changes.
  const std::string tidy = BuiltinChips().front().command;
  struct Case {
    const char* name;
    std::string said;
    std::string selection{};
    // What happens to the brain: it answers, the request fails, it is cancelled midway, the field
    // refuses the replacement, or another job holds the busy flag.
    enum { kAnswer, kFail, kCancel, kRefuse, kGuardTaken } brain = kAnswer;
    std::string status;  // the last one
    Kind kind;
    // The request: what the model was asked to change, how, over a
    // selection or not; none when `command` is empty.
    std::string asked{};
    std::string command{};
    bool over_selection = false;
    std::string text{};  // the target's text afterwards
    std::string clipboard{};
    bool undo = false;
  };
  const Case cases[] = {
      {.name = "spoken command",
       .said = kCommand,
       .status = "Мозг поправил текст (4 сл.) — можно вернуть как было",
       .kind = KindOK,
       .asked = "Купить хлеб",
       .command = "сделай списком",
       .text = kList,
       .undo = true},
      {.name = "auto-tidy",
       .said = "привет всем",
       .status = "Мозг поправил текст (4 сл.) — можно вернуть как было",
       .kind = KindOK,
       .asked = "привет всем",
       .command = tidy,
       .text = kList,
       .undo = true},
      {.name = "auto-tidy refused",
       .said = "привет всем",
       .brain = Case::kRefuse,
       .status = "Мозг ответил, но заменить текст в этом окне нельзя — ответ скопирован в буфер "
                 "обмена",
       .kind = KindWarn,
       .asked = "привет всем",
       .command = tidy,
       .text = "привет всем",
       .clipboard = kList},
      {.name = "auto-tidy error",
       .said = "привет всем",
       .brain = Case::kFail,
       .status = "Мозг: нет ключа. Текст вставлен как есть",
       .kind = KindWarn,
       .asked = "привет всем",
       .command = tidy,
       .text = "привет всем"},
      {.name = "auto-tidy cancelled",
       .said = "привет всем",
       .brain = Case::kCancel,
       .status = "Отменено — текст оставлен как есть",
       .kind = KindWarn,
       .asked = "привет всем",
       .command = tidy,
       .text = "привет всем"},
      {.name = "auto-tidy, guard taken",
       .said = "привет всем",
       .brain = Case::kGuardTaken,
       .status = "Мозг: занят другим запросом. Текст вставлен как есть",
       .kind = KindWarn,
       .text = "привет всем"},
      {.name = "over a selection",
       .said = "сделай списком",
       .selection = "купить хлеб",
       .status = "Готово: «сделай списком» над выделенным. Не понравилось — «Вернуть как было»",
       .kind = KindOK,
       .asked = "купить хлеб",
       .command = "сделай списком",
       .over_selection = true,
       .text = kList,
       .undo = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChatArgs> requests;
    // The chat function needs the Brain in order to cancel it, but the harness takes that function
    // before its Brain exists. The pointer is captured by reference and set right after
    // construction, before a request can run.
    Brain* b = nullptr;
    BrainHarness h([&](const ChatArgs& args) {
      requests.push_back(args);
      // The function still returns the answer after cancelling, so the Brain has to drop a good
      // answer that arrives too late.
      if (c.brain == Case::kCancel) b->CancelBrain();  // while the request runs
      brain::ChatResult r;
      if (c.brain == Case::kFail) {
        r.err = base::Error::New("нет ключа");
      } else {
        r.answer = kList;
      }
      return r;
    });
    b = &h.brain();
    h.UseServer();
    // The dictated text stands in the field, or the selection does.
    auto field =
        std::make_shared<TextTarget>(c.selection.empty() ? c.said : c.selection, c.selection);
    field->set_refuse(c.brain == Case::kRefuse);
    // The guard is taken in each case and released at once unless the case needs it held. It lives
    // to the end of the loop body, so the flag still shows kBrain in the last check.
    BusyGuard other_job(&h.busy, Job::kBrain);
    if (c.brain != Case::kGuardTaken) other_job.Release();

    h.brain().FinishDictation(field, c.said, c.selection);

    // Read without a Wait, because FinishDictation blocks until it has reported.
    EXPECT_EQ(h.LastStatus(), std::make_pair(c.status, c.kind));
    if (c.command.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      // Comparing whole messages proves that the dictated text was split at the right place and
      // that the right prompt was chosen.
      EXPECT_EQ(requests[0].messages,
                brain::MessagesFor(c.asked, c.command, c.over_selection, "", ""));
      EXPECT_TRUE(h.StatusText().starts_with(brain::ActionLabel(c.command) + "\n"))
          << h.StatusText();
    }
    EXPECT_EQ(field->text(), c.text);
    EXPECT_EQ(h.clipboard(),
              c.clipboard.empty() ? std::vector<std::string>{} : std::vector{c.clipboard});
    EXPECT_EQ(h.brain().CanUndo(), c.undo);
    // A finished dictation frees the flag, but must not clear one that belongs to another job.
    EXPECT_EQ(h.busy.busy.load(), c.brain == Case::kGuardTaken ? int32_t(Job::kBrain) : 0);
  }
}

TEST(BrainSelectionTest, SpokenCommandOverASelection) {
  BrainHarness h;
  h.UseServer();
  auto field = std::make_shared<TextTarget>("Привет мир\n", "Привет мир\n");
  h.chat.PushAnswer("Hello world");
  // The name in front and the "!. " at the end are cut, leaving "переведи на английский", which
  // the final status quotes. The answer "Hello world" gets back the line end of the selection.
  h.brain().SelectionCommand(field, "Привет мир\n", "Слогарь, переведи на английский!. ");
  EXPECT_EQ(field->text(), "Hello world\n");
  EXPECT_EQ(h.statuses().front(), (std::pair<std::string, Kind>{"Перевожу…", KindInfo}));
  EXPECT_EQ(h.LastStatus().first,
            "Готово: «переведи на английский» над выделенным. Не понравилось — «Вернуть как было»");
  EXPECT_EQ(h.busy.busy.load(), 0);
  EXPECT_TRUE(h.brain().CanUndo());

  // Nothing is left once the name and the full stop are cut, so no request is made and the
  // selection stays.
  h.brain().SelectionCommand(field, "x", "Слогарь. ");
  EXPECT_EQ(h.LastStatus(), (std::pair<std::string, Kind>{
                                "Команду не расслышал — выделенное не тронуто", KindWarn}));
  h.chat.PushError(brain::kErrNeedKey);
  h.brain().SelectionCommand(field, "Hello", "короче");
  EXPECT_EQ(h.LastStatus(), (std::pair<std::string, Kind>{
                                "Мозг: нужен ключ доступа. Выделенное не тронуто", KindError}));
  {
    // Unlike RunCommand, which drops a command silently when busy, a spoken command over a
    // selection reports it.
    BusyGuard other_job(&h.busy, Job::kBrain);
    h.brain().SelectionCommand(field, "Hello", "короче");
  }
  EXPECT_EQ(h.LastStatus(), (std::pair<std::string, Kind>{
                                "Мозг: занят другим запросом. Выделенное не тронуто", KindWarn}));
  field->set_refuse(true);
  h.chat.PushAnswer("Hi");
  h.brain().SelectionCommand(field, "Hello", "короче");
  EXPECT_EQ(h.clipboard(), std::vector<std::string>{"Hi"});
  EXPECT_EQ(h.LastStatus().first, "Заменить выделенное не вышло — ответ скопирован в буфер обмена");
  // Three requests: the translation, the one that needed a key and the one whose replacement was
  // refused. The empty command and the busy case sent none.
  EXPECT_EQ(h.chat.calls().size(), 3u);
}

TEST(BrainChatTest, WindowStartsWithTheUserAndFailuresLeaveNoQuestion) {
  BrainHarness h;
  h.Configure([](Config& c) {
    c.brain_mode = BrainMode::kServer;
    c.server_base = "http://h";
    c.prompt_chat = "Ты собеседник.";
  });
  // Eleven rounds give 22 messages, questions at even places and answers at odd ones. Waiting in
  // each round lets the answer land before the next question is added.
  for (int i = 0; i < 11; ++i) {
    h.chat.PushAnswer("ответ " + std::to_string(i), i == 3 ? "мысль" : "");
    // The spaces around the question are trimmed before it is stored, as the first message shows.
    h.brain().SendChat(" вопрос " + std::to_string(i) + " ");
    h.Wait();
  }
  std::vector<Message> chat = h.brain().ChatMessages();
  ASSERT_EQ(chat.size(), 22u);
  EXPECT_EQ(chat[0], (Message{"user", "вопрос 0"}));
  // Thoughts are kept under the place of their answer: the answer to question 3 is message 2 * 3 +
  // 1 = 7. Empty thoughts get no entry.
  EXPECT_EQ(h.brain().ChatThinking(), (std::map<int, std::string>{{7, "мысль"}}));
  EXPECT_EQ(h.reasoning(), std::vector<std::string>{"мысль"});
  // The 12th question: the last 20 messages would open with an answer.
  h.chat.PushError(base::Error::New("сервер ответил 400: first message must use the user role"));
  h.brain().SendChat("вопрос 11");
  h.Wait();
  ChatArgs last = h.chat.calls().back();
  // With the new question there are 23 messages. The last 20 would start at place 3, which is
  // answer 1; that one is dropped, leaving 19 from question 2 on, and the system prompt makes 20.
  ASSERT_EQ(last.messages.size(), 20u);
  EXPECT_EQ(last.messages[0], (Message{"system", "Ты собеседник."}));
  EXPECT_EQ(last.messages[1], (Message{"user", "вопрос 2"}));
  EXPECT_EQ(last.messages.back(), (Message{"user", "вопрос 11"}));
  EXPECT_EQ(last.max_tokens, 2048);
  // The failure removed the question again.
  EXPECT_EQ(h.brain().ChatMessages(), chat);
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{
                "Мозг: сервер ответил 400: first message must use the user role", KindError}));
  EXPECT_TRUE(
      h.brain().ChatAsText().starts_with("Вы: вопрос 0\r\n\r\nСлогарь: ответ 0\r\n\r\nВы: "));

  // Thoughts have to go with the messages, or they would be shown next to answers of a new chat.
  h.brain().ClearChat();
  EXPECT_TRUE(h.brain().ChatMessages().empty());
  EXPECT_TRUE(h.brain().ChatThinking().empty());
  EXPECT_EQ(h.brain().ChatAsText(), "");

  h.Configure([](Config& c) { c.brain_mode = BrainMode::kOff; });
  h.brain().SendChat("привет");
  EXPECT_EQ(h.LastStatus(), (std::pair<std::string, Kind>{
                                "Для общения включите мозг: Настройки → Мозг", KindWarn}));
  // The refused question is not stored, so it can't turn up in a later request.
  EXPECT_TRUE(h.brain().ChatMessages().empty());
}

// Returns the file's content as one string; a file that can't be opened gives an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BrainKeysTest, ImportKeysSwitchesServiceAndProtectsTheKeys) {
  struct Case {
    const char* name;
    std::string file;
    const char* service;  // the one switched to
    const char* message;
  };
  // The harness starts with gemini as the service, so the first two cases have to move away from
  // it and the third has to stay. The message lists the services by id, whatever their order in
  // the file.
  const Case cases[] = {
      {"groq and claude under gemini: the smallest id",
       R"({"groq":"gsk-TEST-groq-1234","claude":"sk-TEST-claude-5678"})", "claude",
       "Ключи: claude, groq — включён Anthropic Claude"},
      {"the file's default",
       R"({"services":{"groq":"gsk-TEST-groq-1234","claude":"sk-TEST-claude-5678"},"default":"groq"})",
       "groq", "Ключи: claude, groq — включён GroqCloud"},
      {"the current service when the file has its key",
       R"({"gemini":"AIza-TEST-9999","claude":"sk-TEST-claude-5678"})", "gemini",
       "Ключи: claude, gemini — включён Google Gemini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrainHarness h;
    std::string message;
    ASSERT_TRUE(h.brain().ImportKeys(c.file, &message).ok());
    EXPECT_EQ(message, c.message);
    const Config cfg = h.store().Snapshot();
    EXPECT_EQ(cfg.brain_mode, BrainMode::kCloud);
    EXPECT_EQ(cfg.cloud_service, c.service);
    // The whole file is kept, so ApplyCloudService can later find the keys of the services not
    // chosen now.
    EXPECT_EQ(cfg.cloud_keys, c.file);
    EXPECT_EQ(cfg.cloud_base, brain::ServiceByID(c.service)->base);
    EXPECT_EQ(cfg.cloud_model, brain::ServiceByID(c.service)->model);
    // In memory the key is readable; the check on config.json below is about its stored form. The
    // sample keys contain "TEST" so that one search finds them.
    EXPECT_TRUE(cfg.cloud_key.find("TEST") != std::string::npos);
    // No key reaches the file in the clear.
    const std::string file = ReadAll(h.dir.Join("config.json"));
    EXPECT_EQ(file.find("TEST"), std::string::npos);
    EXPECT_EQ(message.find("TEST"), std::string::npos);
  }

  BrainHarness h;
  const Config before = h.store().Snapshot();
  // Starts non-empty to show that a failed import clears it.
  std::string message = "x";
  EXPECT_EQ(h.brain().ImportKeys("{", &message).text(), "это не JSON");
  EXPECT_EQ(h.brain().ImportKeys(R"({"nosuch":"k"})", &message).text(),
            "в файле нет ни одного известного сервиса");
  EXPECT_EQ(message, "");
  // A rejected file must leave the settings as they were, including the service and the mode.
  EXPECT_EQ(h.store().Snapshot(), before);
}

TEST(BrainKeysTest, ApplyCloudServiceTakesTheKeyAndAccount) {
  BrainHarness h;
  h.Configure([](Config& c) {
    // Both forms of an entry are used: an object with a key and an account, and a plain string
    // that is the key itself.
    c.cloud_keys = R"({"cloudflare":{"key":"cf-TEST-1","account":"acc_1"},"groq":"g"})";
    c.cloud_model = "old";
  });
  ASSERT_TRUE(h.brain().ApplyCloudService("cloudflare").ok());
  Config cfg = h.store().Snapshot();
  // The account from the entry is put into the service's address.
  EXPECT_EQ(cfg.cloud_base,
            std::string("https://api.cloudflare.com/client/v4/accounts/acc_1/ai/v1"));
  EXPECT_EQ(cfg.cloud_key, "cf-TEST-1");
  EXPECT_EQ(cfg.cloud_model, brain::ServiceByID("cloudflare")->model);
  // Switching to a service without a stored key empties the key, so the previous service's key is
  // not sent to another address.
  ASSERT_TRUE(h.brain().ApplyCloudService("mistral").ok());
  cfg = h.store().Snapshot();
  EXPECT_EQ(cfg.cloud_service, "mistral");
  EXPECT_EQ(cfg.cloud_key, "");  // the keys have none for it
  // An unknown id is not an error, but it changes nothing.
  ASSERT_TRUE(h.brain().ApplyCloudService("nosuch").ok());
  EXPECT_EQ(h.store().Snapshot(), cfg);
}

// The key goes only into the request's header: statuses, errors and the
// request log show at most "***" and its last four characters, even when the
// server quotes it back.
TEST(BrainKeysTest, KeyNeverShowsInStatusesErrorsOrTheLog) {
  // Proxy settings of the machine could send the requests elsewhere than to the local server.
  win::ClearProxyEnv();
  auto server = brain::FakeModelServer::Start();
  // The server quotes the full key in its error text, the worst case for the masking.
  server->SetDefault({.status = 400,
                      .body = std::string(R"({"error":{"message":"Incorrect API key provided: )") +
                              kKey + R"("}})"});
  auto http = win::NewHttp();
  brain::RequestLog log;
  log.SetOn(true);
  // The real network function and request log take the place of FakeChat. The client, the log and
  // the server are declared before the harness, so they outlive tasks that still use them.
  BrainHarness h(brain::ChatOver({brain::NetworkFn(*http), &base::SystemClock(), &log}));
  h.Configure([&](Config& c) {
    c.brain_mode = BrainMode::kServer;
    c.server_base = server->Base();
    c.server_key = kKey;
  });
  auto field = std::make_shared<TextTarget>("Текст");
  h.brain().RunCommand(field, field->text(), "короче", false);
  h.Wait();
  std::string answer;
  // A second request, made with Ask, to get the error text itself and not just the status built
  // from it.
  const std::string err = h.brain().Ask(kMsgs, "", 0, &answer).text();
  ASSERT_EQ(server->Requests().size(), 2u);
  // The server got the unmasked key, so the masking below concerns what is shown and not what is
  // sent.
  EXPECT_EQ(server->Requests()[0].Header("authorization"), std::string("Bearer ") + kKey);
  std::string logged;
  for (const brain::DebugEntry& e : log.List()) logged += base::Dump(brain::ToJson(e));
  for (const std::string& seen : {h.StatusText(), err, logged}) {
    SCOPED_TRACE(seen.substr(0, 300));
    // Searches for the middle of the key, because its last four characters are allowed to appear.
    EXPECT_EQ(seen.find("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(err, "сервер ответил 400: Incorrect API key provided: ***WXYZ");
  EXPECT_NE(h.StatusText().find("Мозг: сервер ответил 400: Incorrect API key provided: ***WXYZ"),
            std::string::npos);
}

}  // namespace
}  // namespace core
