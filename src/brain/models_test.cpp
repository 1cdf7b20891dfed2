/*
 * Checks how model lists are read, priced, described, merged and fetched. The first tests call
 * plain functions on tables of input and expected result, and the price table is run twice, the
 * second time under a Russian locale. The later tests share a fixture that owns a fake model
 * server and a real HTTP client pointed at it. Each of them queues a reply, asks for a listing,
 * then compares the parsed models or the error text with what is expected, and often the recorded
 * request too. The reply has to be queued before the call that uses it.
 */
#include "brain/models.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "brain/hosts.h"
#include "brain/model_server_fake.h"
#include "brain/network.h"
#include "win/http_testserver.h"

namespace brain {
namespace {

using base::Json;
using core::ModelInfo;

// Num reports no error: whatever it can't read as a whole number in range becomes 0. A JSON number
// loses its fraction, so 8192.9 gives 8192, but a quoted one must be whole once trimmed, so "1.5"
// gives 0.
TEST(Num, Table) {
  struct Case {
    const char* json;
    int64_t want;
  };
  // 18446744073709551615 is 2^64-1, above the int64_t maximum. It must give 0, not wrap round to
  // -1. The same holds for 1e30, and for a quoted number with too many digits.
  const Case cases[] = {
      {"131072", 131072},
      {"8192.9", 8192},
      {"-5", -5},
      {"\"4096\"", 4096},
      {"\" 512 \"", 512},
      {"\"12abc\"", 0},
      {"\"\"", 0},
      {"\"1.5\"", 0},
      {"1e30", 0},
      {"-1e30", 0},
      {"18446744073709551615", 0},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
      {"{\"a\": 1}", 0},
      {"\"99999999999999999999\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Num(Json::parse(c.json)), c.want);
  }
}

// One price as a service sends it, in dollars per token, and the text wanted per million tokens:
// 0.00000015 times 1,000,000 is 0.15, shown as "$0,15".
struct PriceCase {
  const char* per_token;
  const char* text;
  // True only for a price of exactly zero. 0.000000001 also rounds to "$0" but keeps false here,
  // so a very cheap model is not taken for a free one.
  bool zero;
};
// Negative, empty and non-numeric prices give an empty text, and so does a decimal comma in the
// input. 1e308 is a valid double, but times a million it overflows, so it has no text either.
const PriceCase kPrices[] = {
    {"0.00000015", "$0,15", false},
    {"0.000003", "$3", false},
    {"0.0000025", "$2,5", false},
    {"0.00001", "$10", false},
    {"0.000000001", "$0", false},
    {"0", "0", true},
    {"0.0", "0", true},
    {" 0.000003 ", "$3", false},
    {"-1", "", false},
    {"-0.000003", "", false},
    {"free", "", false},
    {"", "", false},
    {"0,000003", "", false},
    {"1e308", "", false},
};

TEST(FmtPerM, Table) {
  for (const PriceCase& c : kPrices) {
    SCOPED_TRACE(c.per_token);
    EXPECT_EQ(FmtPerM(c.per_token), (std::pair<std::string, bool>{c.text, c.zero}));
  }
}

// The least a model needs for Describe. The id "m" appears in none of the expected texts, because
// Describe leaves the id out. A context or max_out of 0 means unknown and prints nothing.
ModelInfo Info(int64_t context, int64_t max_out = 0) {
  ModelInfo m;
  m.id = "m";
  m.context = context;
  m.max_out = max_out;
  return m;
}

TEST(Describe, Table) {
  ModelInfo full = Info(131072, 8192);
  full.recommended = true;
  full.price = "платно по токенам";
  full.tags = {"картинки", "инструменты"};
  full.owner = "Anthropic";
  full.pick = "лучшая";
  // With both `pick` and `about` set, only `pick` reaches the second line; the expected text for
  // `full` has no trace of this string.
  full.about = "не видно, пока есть пометка";
  ModelInfo google = Info(0);
  // This owner is left out of the expected text, while the owner of `full` is printed. With `free`
  // set and no price text, the line says "бесплатно" instead.
  google.owner = "google";
  google.free = true;
  // 201 characters: Describe keeps the first 200 and adds "…", so "б" stays and "в" goes. The
  // Cyrillic letter takes two bytes, so a cut at byte 200 would split it and leave invalid UTF-8.
  google.about = std::string(199, 'a') + "бв";
  ModelInfo bare = Info(0);
  bare.about = "только описание";
  struct Case {
    ModelInfo model;
    std::string want;
  };
  // Thousands are rounded to the nearest, so 1499 gives 1 К and 1500 gives 2 К. The unit is chosen
  // before rounding: 999500 shows as 1000 К, and М starts at 1000000. Millions keep a decimal only
  // when it isn't zero: 1500000 is 1,5 М, but 1048576 is just 1 М. A negative context is treated
  // as unknown.
  const Case cases[] = {
      {full,
       "★ рекомендуем · окно 131 К ткн · ответ до 8 К · платно по токенам · картинки · "
       "инструменты · Anthropic\nлучшая"},
      {google, "бесплатно\n" + std::string(199, 'a') + "б…"},
      {bare, "только описание"},
      {Info(999), "окно 999 ткн"},
      {Info(1000), "окно 1 К ткн"},
      {Info(1499), "окно 1 К ткн"},
      {Info(1500), "окно 2 К ткн"},
      {Info(999499), "окно 999 К ткн"},
      {Info(999500), "окно 1000 К ткн"},
      {Info(1000000), "окно 1 М ткн"},
      {Info(1048576), "окно 1 М ткн"},
      {Info(1500000), "окно 1,5 М ткн"},
      {Info(2000000, 65536), "окно 2 М ткн · ответ до 66 К"},
      {Info(-5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Describe(c.model), c.want);
  }
}

// GTK sets the program's locale from the environment: under ru_RU printf
// writes "0,15" and strtod stops at ".". Numbers here never follow it.
TEST(Describe, NumbersIgnoreTheLocale) {
  // A null locale only asks for the current one. The returned text may be overwritten by the next
  // setlocale call, so it is copied before any locale is tried.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  bool on = false;
  // The name of the same locale differs between systems. A failed setlocale returns null and
  // changes nothing, and once one name works the rest are not tried.
  for (const char* name : {"ru_RU.UTF-8", "ru-RU", "Russian_Russia.1251"})
    on = on || std::setlocale(LC_ALL, name) != nullptr;
  // Only a path so far. The directory is created further down, and only if no installed locale was
  // found; removing it when it doesn't exist is harmless.
  const std::filesystem::path made =
      std::filesystem::temp_directory_path() /
      ("slogar-locale-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
#ifndef _WIN32
  if (!on && std::filesystem::exists("/usr/bin/localedef")) {
    // The machine has the definitions but no compiled locale: make one.
    std::filesystem::create_directories(made);
    const std::string cmd =
        "/usr/bin/localedef -i ru_RU -f UTF-8 " + made.string() + "/ru_RU.UTF-8 >/dev/null 2>&1";
    // If compiling fails, `on` stays false and the test is skipped rather than failed.
    if (std::system(cmd.c_str()) == 0) {
      // LOCPATH has to be set before the next setlocale call, which looks there for the locale
      // just made.
      setenv("LOCPATH", made.c_str(), 1);
      on = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
    }
  }
#endif
  // The locale belongs to the whole process, so later tests would print decimal commas if it
  // stayed. A destructor restores it on every way out, including the return inside GTEST_SKIP.
  struct Restore {
    std::string locale;
    std::filesystem::path made;
    ~Restore() {
      std::setlocale(LC_ALL, locale.c_str());
      std::error_code ec;
      // The overload with an error code doesn't throw; an exception leaving a destructor would end
      // the test program.
      std::filesystem::remove_all(made, ec);
    }
  } restore{saved, made};
  if (!on) GTEST_SKIP() << "no ru_RU.UTF-8 locale on this machine";
  char printed[16];
  // snprintf follows the locale, so it serves as the probe. Without it, the checks below could
  // pass under the "C" locale and prove nothing.
  std::snprintf(printed, sizeof printed, "%.2f", 0.15);
  EXPECT_STREQ(printed, "0,15");  // the locale is really in force
  // The same rows must give the same results here. "0,000003" is the telling one: strtod would
  // accept it under this locale, yet FmtPerM must still refuse it.
  for (const PriceCase& c : kPrices) {
    SCOPED_TRACE(c.per_token);
    EXPECT_EQ(FmtPerM(c.per_token), (std::pair<std::string, bool>{c.text, c.zero}));
  }
  EXPECT_EQ(Describe(Info(1500000)), "окно 1,5 М ткн");
  EXPECT_EQ(Describe(Info(1000000)), "окно 1 М ткн");
}

// A model as a service might list it, with only the fields that MergePicks sorts by.
ModelInfo Listed(std::string id, bool free) {
  ModelInfo m;
  m.id = std::move(id);
  m.free = free;
  return m;
}

std::vector<std::string> Ids(const std::vector<ModelInfo>& list) {
  std::vector<std::string> out;
  for (const ModelInfo& m : list) out.push_back(m.id);
  return out;
}

// Built-in picks come first in their own order, even those the service didn't list. The rest
// follow, free before paid, each group by name without regard to case: "alpha-paid" precedes
// "Beta-paid", though 'B' sorts before 'a' as a byte. The entry with an empty id is dropped.
TEST(MergePicks, PicksFirstThenFreeThenPaid) {
  std::vector<ModelInfo> merged = MergePicks(
      "groq", {Listed("zeta", true), Listed("Beta-paid", false), Listed("qwen/qwen3-32b", true),
               Listed("", true), Listed("alpha", true), Listed("openai/gpt-oss-120b", false),
               Listed("zeta", false), Listed("alpha-paid", false)});
  EXPECT_EQ(Ids(merged),
            (std::vector<std::string>{
                "openai/gpt-oss-120b", "openai/gpt-oss-20b", "llama-3.3-70b-versatile",
                "meta-llama/llama-4-scout-17b-16e-instruct", "qwen/qwen3-32b",
                "moonshotai/kimi-k2-instruct", "alpha", "zeta", "alpha-paid", "Beta-paid"}));
  // Position 0 was in the input list, so it gets the pick's text and no notice. Position 1 was
  // not, so its `about` says that the service no longer shows it.
  EXPECT_TRUE(merged[0].recommended);
  EXPECT_EQ(merged[0].pick, "самая умная у Groq, отвечает за доли секунды, отличный русский");
  EXPECT_TRUE(merged[0].about.empty());
  EXPECT_EQ(merged[1].about,
            "сервис сейчас не показывает эту модель в списке — возможно, её убрали");
  EXPECT_TRUE(merged[7].free);  // the first "zeta" stays
  EXPECT_FALSE(merged[6].recommended);
  // A service without built-in picks gets only its own models, sorted.
  EXPECT_EQ(Ids(MergePicks("nosuch", {Listed("b", false), Listed("a", false)})),
            (std::vector<std::string>{"a", "b"}));
}

// Listings against the fake model server over the real HTTP client. Gemini
// and Cloudflare are reached under their public names (TLS, connect-to).
class Listings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: when it skips, no server has been started, which is why TearDown checks
    // the pointer.
    SLOGAR_SKIP_WITHOUT_TEST_TLS();
    win::ClearProxyEnv();
    // The server starts before the client is built, because its port goes into the client's
    // connect-to entries.
    server_ = FakeModelServer::Start(
        {.tls = true, .hosts = {hosts::kGeminiHost, hosts::kCloudflareHost}});
    const std::string port = std::to_string(server_->port());
    // Each entry sends connections for a public host on port 443 to the local port. The URL and
    // the Host header keep the public name, so code that chooses its behaviour by host runs as it
    // would in real use.
    http_ = win::NewHttp(
        {.test_ca_pem = win::TestServer::CaPem(),
         .test_connect_to = {std::string(hosts::kGeminiHost) + ":443:127.0.0.1:" + port,
                             std::string(hosts::kCloudflareHost) + ":443:127.0.0.1:" + port}});
    client_.http = NetworkFn(*http_);
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // The listing of `service` for a reply `body`, without the picks that
  // the service did not list.
  Json List(const std::string& service, const std::string& body, std::string base = "",
            const std::string& account = "") {
    // Queued first, since the request below is answered from it.
    server_->Push({.body = body});
    if (base.empty()) base = server_->Base();
    std::vector<ModelInfo> models;
    base::Error err = ListModelsInfo(client_, service, base, "sk-test", account,
                                     std::chrono::seconds(10), &models);
    EXPECT_TRUE(err.ok()) << err.text();
    Json out = Json::array();
    for (const ModelInfo& m : models) {
      // Such entries come from MergePicks, not from the reply. Dropping them lets each test expect
      // just what its body holds, and keeps it independent of the full list of picks.
      if (m.recommended && m.about.rfind("сервис сейчас не показывает", 0) == 0) continue;
      // Goes through text and back, so the comparison sees what a reader of the JSON would. Empty
      // and zero fields are absent there, while `free` and `recommended` are written even when
      // false.
      out.push_back(*base::Parse(base::Dump(core::ModelInfoToJson(m))));
    }
    return out;
  }
  // Needs at least one request to have been made, since back() on an empty list is undefined.
  FakeRequest Last() { return server_->Requests().back(); }

  std::unique_ptr<FakeModelServer> server_;
  // Declared before `client_` so that it is destroyed after it: the function stored in the client
  // refers to this object.
  std::unique_ptr<win::Http> http_;
  Client client_;
};

// One path and one key header serve all these services, but each has its own rules for which
// models to keep, what counts as free and which price text to show.
TEST_F(Listings, OpenAIShapesOfEachService) {
  struct Case {
    const char* service;
    // Bodies mix good entries with ones that must vanish: embedding, image and speech models,
    // inactive ones, and entries that are not objects or have a numeric id. A field of the wrong
    // type doesn't drop its model: "capabilities": "yes" is ignored and m-plain stays.
    const char* body;
    // Fields that came to 0 or empty are left out, so the 1e30 output limit of qwen-x has no
    // maxOut here, while its quoted "8192" becomes a number.
    const char* want;
  };
  // In the openrouter row a ":free" suffix wins over the stated price, and -1 gives no price text
  // at all. b/paid costs 0.0000025 a token, which is $2,5 per million. In the huggingface row a
  // provider without a status counts as live and others count only if "live", so the 999999
  // context of a staging one is ignored. Two providers are named in the price text, twelve are
  // only counted.
  const Case cases[] = {
      {"openai",
       R"({"data": [{"id": "gpt-5", "owned_by": "openai"}, {"id": "o3"}, {"id": "chatgpt-4o-latest"},
          {"id": "dall-e-3"}, {"id": "text-embedding-3-small"}, {"id": "davinci-002"}]})",
       R"([{"id": "gpt-5", "free": false, "price": "платно по токенам", "owner": "openai",
            "recommended": true, "pick": "GPT-5 — самая сильная модель ChatGPT"},
           {"id": "chatgpt-4o-latest", "free": false, "price": "платно по токенам", "recommended": false},
           {"id": "o3", "free": false, "price": "платно по токенам", "recommended": false}])"},
      {"groq",
       R"({"data": [{"id": "qwen-x", "context_window": "8192", "max_completion_tokens": 1e30},
          {"id": "old", "active": false}, {"id": "whisper-large-v3"},
          {"id": "llama-3.3-70b-versatile", "owned_by": "Meta", "active": true,
           "context_window": 131072, "max_completion_tokens": 32768}]})",
       R"([{"id": "llama-3.3-70b-versatile", "context": 131072, "maxOut": 32768, "free": true,
            "price": "бесплатный план с квотами", "owner": "Meta", "recommended": true,
            "pick": "проверенная Llama 3.3, ровный русский"},
           {"id": "qwen-x", "context": 8192, "free": true, "price": "бесплатный план с квотами",
            "recommended": false}])"},
      {"claude",
       R"({"data": [{"id": "claude-x", "display_name": " Claude X ", "max_input_tokens": 200000,
          "max_tokens": 64000}]})",
       R"([{"id": "claude-x", "name": "Claude X", "context": 200000, "maxOut": 64000, "free": false,
            "price": "платно по токенам", "owner": "Anthropic", "recommended": false}])"},
      {"mistral",
       R"({"data": [{"id": "m-chat", "max_context_length": 32768, "deprecation": "2027-01-01",
          "capabilities": {"completion_chat": true, "vision": true, "function_calling": true}},
          {"id": "m-ocr-free", "capabilities": {"completion_chat": true}},
          {"id": "m-base", "capabilities": {"completion_chat": false}},
          {"id": "m-plain", "capabilities": "yes"}]})",
       R"([{"id": "m-chat", "context": 32768, "free": true,
            "tags": ["картинки", "инструменты", "устарела"],
            "price": "режим Free — месячный объём в панели", "recommended": false},
           {"id": "m-plain", "free": true, "price": "режим Free — месячный объём в панели",
            "recommended": false}])"},
      {"opencode",
       R"({"data": [{"id": "big-pickle"}, {"id": "x-free"}, {"id": "muse-spark-free"},
          {"id": "jev-free"}, {"id": "paid-model"}]})",
       R"([{"id": "big-pickle", "free": true, "price": "бесплатно на время акции", "recommended": true,
            "pick": "Big Pickle — скрытая модель; данные могут идти на улучшение"},
           {"id": "x-free", "free": true, "price": "бесплатно на время акции", "recommended": false}])"},
      {"openrouter",
       R"({"data": [
          {"id": "a/zero", "name": "Zero", "pricing": {"prompt": "0", "completion": "0"},
           "context_length": 65536, "top_provider": {"max_completion_tokens": 4096},
           "architecture": {"input_modalities": ["text", "image"]},
           "supported_parameters": ["tools", "include_reasoning", "reasoning", "tools"]},
          {"id": "b/paid", "pricing": {"prompt": "0.0000025", "completion": "0.00001"},
           "supported_parameters": ["reasoning", "tools"]},
          {"id": "c/router", "pricing": {"prompt": "-1", "completion": "-1"}},
          {"id": "d/x:free", "pricing": {"prompt": "0.1", "completion": 0}}]})",
       R"([{"id": "a/zero", "name": "Zero", "context": 65536, "maxOut": 4096, "free": true,
            "price": "бесплатно", "tags": ["картинки", "инструменты", "рассуждает"],
            "recommended": false},
           {"id": "d/x:free", "free": true, "price": "бесплатно", "recommended": false},
           {"id": "b/paid", "free": false, "price": "$2,5 / $10 за 1М токенов",
            "tags": ["рассуждает"], "recommended": false},
           {"id": "c/router", "free": false, "recommended": false}])"},
      {"huggingface",
       R"({"data": [
          {"id": "many", "providers": [
            {"provider": "p1", "status": "live"}, {"provider": "p2"}, {"provider": "p3"},
            {"provider": "p4"}, {"provider": "p5"}, {"provider": "p6"}, {"provider": "p7"},
            {"provider": "p8"}, {"provider": "p9"}, {"provider": "p10"}, {"provider": "p11"},
            {"provider": "p12", "context_length": 32768}]},
          {"id": "two", "providers": [{"provider": " groq ", "status": "live", "supports_tools": true,
            "context_length": "8192"}, {"provider": "nebius", "supports_tools": true},
            {"provider": "gone", "status": "staging", "context_length": 999999}]},
          {"id": "none", "providers": [{"provider": "gone", "status": "error"}]}]})",
       R"j([{"id": "many", "context": 32768, "free": true, "price": "по кредитам HF · 12 провайдеров",
            "recommended": false},
           {"id": "two", "context": 8192, "free": true, "tags": ["инструменты"],
            "price": "по кредитам HF · 2 провайдера (groq, nebius)", "recommended": false}])j"},
      {"korvel",
       R"({"data": [{"id": "local-model", "context_length": 4096, "description": " тест "},
          "not an object", {"id": 5}]})",
       R"([{"id": "local-model", "about": "тест", "context": 4096, "free": true,
            "recommended": false}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // Compares whole arrays, so the order of models and any unexpected field matter too.
    EXPECT_EQ(List(c.service, c.body), Json::parse(c.want));
    EXPECT_EQ(Last().method, "GET");
    EXPECT_EQ(Last().path, "/v1/models");
    EXPECT_EQ(Last().Header("authorization"), "Bearer sk-test");
  }
}

// This service has its own listing format, address and key header. Names lose their "models/"
// prefix, and a model must support generateContent; imagen-3 does and is still dropped.
TEST_F(Listings, GeminiUnderItsOwnName) {
  const std::string body = R"({"models": [
      {"name": "models/gemini-2.5-pro", "displayName": "Gemini 2.5 Pro", "inputTokenLimit": 1048576,
       "outputTokenLimit": 65536, "supportedGenerationMethods": ["generateContent", "countTokens"],
       "thinking": true, "description": " сильная "},
      {"name": "models/gemini-2.0-flash-exp", "supportedGenerationMethods": ["generateContent"]},
      {"name": "models/text-embedding-004", "supportedGenerationMethods": ["embedContent"]},
      {"name": "models/gemini-nochat", "supportedGenerationMethods": ["countTokens"]},
      {"name": "models/imagen-3", "supportedGenerationMethods": ["generateContent"]}]})";
  // The base is the one used for chat. Its "/openai/" ending must be removed to reach the
  // service's own listing.
  Json got = List("gemini", body, "https://generativelanguage.googleapis.com/v1beta/openai/");
  EXPECT_EQ(got, Json::parse(R"([
      {"id": "gemini-2.5-pro", "name": "Gemini 2.5 Pro", "about": "сильная", "context": 1048576,
       "maxOut": 65536, "free": true, "tags": ["рассуждает"], "owner": "google",
       "price": "бесплатный тариф: квота мала или отсутствует", "recommended": true,
       "pick": "самая сильная, но на бесплатном тарифе почти нет квоты"},
      {"id": "gemini-2.0-flash-exp", "free": true, "tags": ["превью"], "owner": "google",
       "price": "бесплатный тариф с дневным лимитом", "recommended": false}])"));
  EXPECT_EQ(Last().path, "/v1beta/models?pageSize=200");
  EXPECT_EQ(Last().Header("x-goog-api-key"), "sk-test");
  // The key must travel in one header only; Header gives an empty string for one that wasn't sent.
  EXPECT_EQ(Last().Header("authorization"), "");
  EXPECT_EQ(Last().Header("host"), hosts::kGeminiHost);
  // A bare host gets the v1beta path.
  List("gemini", R"({"models": []})", "https://generativelanguage.googleapis.com");
  EXPECT_EQ(Last().path, "/v1beta/models?pageSize=200");
}

TEST_F(Listings, CloudflareWithASafeAccountOnly) {
  // The first model has both sizes, and context_window (24000) wins over max_input_tokens (1); the
  // second has only the latter, so 4096 is used. These prices are already per million, so 0.29
  // becomes "$0,29" without multiplying, and a quoted price works as well.
  const std::string body = R"({"success": true, "errors": [], "result": [
      {"name": "@cf/meta/llama-3.3-70b-instruct-fp8-fast", "description": "быстрая",
       "task": {"name": "Text Generation"}, "properties": [
         {"property_id": "context_window", "value": "24000"},
         {"property_id": "max_input_tokens", "value": 1},
         {"property_id": "function_calling", "value": "true"},
         {"property_id": "price", "value": [{"unit": "per M input tokens", "price": 0.29},
                                            {"unit": "per M output tokens", "price": "2.253"}]}]},
      {"name": "@cf/x/beta-model", "properties": [{"property_id": "beta", "value": true},
         {"property_id": "max_input_tokens", "value": 4096},
         {"property_id": "max_output_tokens", "value": 1024}]},
      {"name": "@cf/openai/whisper"}]})";
  // No account is passed, so "abc-123_X" has to be taken out of the base address.
  Json got =
      List("cloudflare", body, "https://api.cloudflare.com/client/v4/accounts/abc-123_X/ai/v1");
  EXPECT_EQ(got, Json::parse(R"([
      {"id": "@cf/meta/llama-3.3-70b-instruct-fp8-fast", "about": "быстрая", "context": 24000,
       "free": true, "tags": ["инструменты"], "owner": "cloudflare",
       "price": "10 000 нейронов в день бесплатно; далее $0,29 / $2,253 за 1М",
       "recommended": true,
       "pick": "Llama 3.3 70B в быстрой сборке — лучший выбор на бесплатных нейронах"},
      {"id": "@cf/x/beta-model", "context": 4096, "maxOut": 1024, "free": true, "tags": ["бета"],
       "owner": "cloudflare", "price": "10 000 нейронов в день бесплатно", "recommended": false}])"));
  EXPECT_EQ(Last().path,
            "/client/v4/accounts/abc-123_X/ai/models/search?task=Text%20Generation&per_page=100");
  EXPECT_EQ(Last().Header("authorization"), "Bearer sk-test");
  EXPECT_EQ(Last().Header("host"), hosts::kCloudflareHost);

  // The account given beats the base's.
  List("cloudflare", R"({"success": true, "errors": [], "result": []})",
       "https://api.cloudflare.com/client/v4/accounts/ACCOUNT_ID/ai/v1", "given");
  EXPECT_EQ(Last().path.rfind("/client/v4/accounts/given/ai/models/search", 0), 0u);

  // Remembered to show at the end that the refusals below happen before any request is sent.
  const size_t asked = server_->Requests().size();
  // The account becomes part of the URL path, so slashes, dots, query and fragment marks and
  // non-ASCII letters are refused. The literal ACCOUNT_ID, here also in the base, counts as not
  // filled in.
  for (const char* account : {"", "ACCOUNT_ID", "a/../b", "a?x=1", "x#", "..", "акк"}) {
    SCOPED_TRACE(account);
    std::vector<ModelInfo> models;
    base::Error err = ListModelsInfo(
        client_, "cloudflare", "https://api.cloudflare.com/client/v4/accounts/ACCOUNT_ID/ai/v1",
        "k", account, std::chrono::seconds(5), &models);
    EXPECT_EQ(err.text(), "в адресе не заполнен ACCOUNT_ID");
  }
  // An account found in the base is held to the same rule: percent-encoded slashes don't pass
  // either.
  std::vector<ModelInfo> models;
  EXPECT_EQ(ListModelsInfo(client_, "cloudflare", "https://x/client/v4/accounts/a%2F..%2Fb/ai/v1",
                           "k", "", std::chrono::seconds(5), &models)
                .text(),
            "в адресе не заполнен ACCOUNT_ID");
  EXPECT_EQ(server_->Requests().size(), asked);  // nothing was sent
}

TEST_F(Listings, FailuresAndBadBodies) {
  const std::string cf = "https://api.cloudflare.com/client/v4/accounts/acc/ai/v1";
  struct Case {
    const char* what;
    std::string service;
    FakeReply reply;
    std::string message;
    // Empty means the fake server's own address; rows for services known by their public host set
    // it.
    std::string base{};
  };
  // The padding alone is 8 << 20 = 8388608 bytes, so that body goes over the limit, is cut short
  // and no longer parses; it ends with the same message as plain garbage. The long service message
  // of 130 letters is cut to 120 plus "…".
  const Case cases[] = {
      {"401", "groq", {.status = 401, .body = "{}"}, "нужен ключ доступа"},
      {"403",
       "gemini",
       {.status = 403, .body = "{}"},
       "нужен ключ доступа",
       "https://generativelanguage.googleapis.com/v1beta"},
      {"500", "openai", {.status = 500, .body = "{}"}, "ответил 500"},
      {"not JSON", "openai", {.body = "<html>"}, "непонятный ответ сервиса"},
      {"an array", "groq", {.body = "[1, 2]"}, "непонятный ответ сервиса"},
      {"data of a wrong type",
       "groq",
       {.body = R"({"data": {"id": "x"}})"},
       "непонятный ответ сервиса"},
      {"models of a wrong type",
       "gemini",
       {.body = R"({"models": "x"})"},
       "непонятный ответ сервиса",
       "https://generativelanguage.googleapis.com/v1beta"},
      {"over 8 MiB",
       "groq",
       {.body = R"({"data": [{"id": "x"}], "pad": ")" + std::string(8 << 20, ' ') + "\"}"},
       "непонятный ответ сервиса"},
      {"cloudflare's failure",
       "cloudflare",
       {.body = R"({"success": false, "errors": [{"code": 1, "message": ")" +
                std::string(130, 'e') + "\"}]}"},
       std::string(120, 'e') + "…",
       cf},
      {"cloudflare's failure without a message",
       "cloudflare",
       {.body = R"({"success": false, "errors": []})"},
       "Cloudflare ответил ошибкой",
       cf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->Push(c.reply);
    // Filled beforehand to show that a failed listing leaves the caller's models as they were.
    std::vector<ModelInfo> models = {Listed("kept", true)};
    base::Error err = ListModelsInfo(client_, c.service, c.base.empty() ? server_->Base() : c.base,
                                     "k", "", std::chrono::seconds(10), &models);
    EXPECT_EQ(err.text(), c.message);
    EXPECT_EQ(Ids(models), (std::vector<std::string>{"kept"}));
  }
}

// Each invalid byte turns into its own U+FFFD (EF BF BD), so two bad bytes give two marks, and the
// reply is still read instead of being rejected.
TEST_F(Listings, InvalidUtf8BecomesReplacementCharacters) {
  Json got = List("korvel", "{\"data\": [{\"id\": \"m\", \"description\": \"a\xff\xfe b\"}]}");
  // Stops the test here if the list is empty, as the next line indexes into it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["about"], "a\xEF\xBF\xBD\xEF\xBF\xBD b");
}

// ListModels returns bare ids, with no picks, filtering by kind or sorting.
TEST_F(Listings, PlainListsOfServers) {
  struct Case {
    const char* what;
    FakeReply reply;
    std::vector<std::string> ids;
    std::string message;
  };
  // "name" stands in for a missing "id", and "model" for a missing "name"; entries with neither,
  // or with an empty id, are skipped. A 200 reply without a usable list is an error, not an empty
  // result.
  const Case cases[] = {
      {"OpenAI shape",
       {.body = R"({"data": [{"id": "a"}, {"name": "b"}, {"x": 1}, {"id": ""}]})"},
       {"a", "b"},
       ""},
      {"Ollama shape",
       {.body = R"({"models": [{"name": "llama3:8b", "model": "llama3:8b"}, {"model": "q"}]})"},
       {"llama3:8b", "q"},
       ""},
      {"data wins when not empty",
       {.body = R"({"data": [{"id": "d"}], "models": [{"name": "m"}]})"},
       {"d"},
       ""},
      {"undecodable", {.body = "Bad Gateway"}, {}, "непонятный ответ сервиса"},
      {"wrong types", {.body = R"({"data": 5})"}, {}, "непонятный ответ сервиса"},
      {"401", {.status = 401, .body = "{}"}, {}, "нужен ключ доступа"},
      {"502", {.status = 502, .body = "{}"}, {}, "ответил 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->Push(c.reply);
    std::vector<std::string> ids;
    // The extra slash must not double up in the path, and an empty key must send no authorization
    // header at all.
    base::Error err =
        ListModels(client_, server_->Base() + "/", "", std::chrono::seconds(10), &ids);
    EXPECT_EQ(err.text(), c.message);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(Last().path, "/v1/models");
    EXPECT_EQ(Last().Header("authorization"), "");
  }
}

}  // namespace
}  // namespace brain
