// Model catalogues of the language-model services: what a service offers,
// as the settings page shows it.
//
// ListModelsInfo reads a cloud service's model list (OpenAI-compatible
// shapes with each service's own metadata, Gemini's and Cloudflare's own
// lists), leaves out models that take no part in a text chat (an RE2
// exclusion pattern over the id), turns every entry into a core::ModelInfo
// with a Russian price note and tags, and merges in the service's picks
// (cloud.h), which come first. ListModels is the plain id list of an
// OpenAI-compatible or Ollama server. Both read at most 8 MiB through
// brain::Send (so they show in the request log); invalid UTF-8 in a body
// becomes U+FFFD.
//
// Failures: the transport error as Send words it; 401 or 403: kErrNeedKey;
// another status: "ответил %d"; a body of another shape: "непонятный ответ
// сервиса"; Cloudflare without a usable account: "в адресе не заполнен
// ACCOUNT_ID", with success false: its first error (cut to 120 characters)
// or "Cloudflare ответил ошибкой".
//
// Thread-safe: nothing here keeps state.
//
//   std::vector<core::ModelInfo> models;
//   if (auto err = brain::ListModelsInfo(client, "groq", base, key, "", 12s, &models)) ...;
//   for (const auto& m : models) list.push_back(brain::Describe(m));
#ifndef SLOGAR_BRAIN_MODELS_H_
#define SLOGAR_BRAIN_MODELS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "brain/chat.h"
#include "core/config.h"

namespace brain {

// Most bytes of a model list that are read.
inline constexpr int64_t kModelListLimit = 8 << 20;

inline const base::Error kErrBadList = base::Error::New("непонятный ответ сервиса");
inline const base::Error kErrNoAccount = base::Error::New("в адресе не заполнен ACCOUNT_ID");

// The rich list of cloud service `service` (an id of Services()); `account`
// is Cloudflare's account id (empty: the one in `base`).
base::Error ListModelsInfo(const Client& client, std::string_view service, std::string_view base,
                           std::string_view key, std::string_view account,
                           std::chrono::milliseconds timeout, std::vector<core::ModelInfo>* out);

// The model ids of a server at `base`, in its order: the OpenAI shape
// (`data`) or the Ollama one (`models`), each entry's first non-empty `id`,
// `name` or `model`.
base::Error ListModels(const Client& client, std::string_view base, std::string_view key,
                       std::chrono::milliseconds timeout, std::vector<std::string>* out);

// Whether a model id names no chat model (speech, images, embeddings, ...).
bool Excluded(std::string_view id);

// A JSON number's integer part; a text read as a decimal integer; 0 for
// anything else (and for numbers beyond 64 bits).
int64_t Num(const base::Json& value);

// A price per token as decimal text → the price per million tokens for
// people ("$0,15", "$3") and whether it is zero ("0", true). Text that is
// no number, and negative prices (a router's "-1"), give ("", false).
std::pair<std::string, bool> FmtPerM(std::string_view per_token);

// The picks of `service` merged into `models`: repeated and empty ids
// dropped, picks marked (and appended when missing, with a note that the
// service may have removed them); picks first in their order, then free
// models, then paid ones, each by lower-cased id.
std::vector<core::ModelInfo> MergePicks(std::string_view service,
                                        std::vector<core::ModelInfo> models);

// Two lines for a native list: "★ рекомендуем · окно 131 К ткн · ответ до
// 8 К · <price> · <tags> · <owner>", then the pick's note or the
// description (200 characters at most).
std::string Describe(const core::ModelInfo& model);

}  // namespace brain

#endif  // SLOGAR_BRAIN_MODELS_H_
