/*
 * Fetches a service's model catalogue, turns its JSON entries into ModelInfo values and renders
 * them as text. ListModelsInfo picks one of three readers by service name; they share GetJSON for
 * transport and status rules and ArrayAt for shape checks, and fill a local list that MergePicks
 * then deduplicates, marks and sorts. OpenAIModels passes entries that survive the id filter to
 * ApplyService for the service's own fields. Missing members are tolerated: At yields a shared
 * null, which Str turns into empty text and Num into zero. The caller's list is replaced only on
 * success.
 */
#include "brain/models.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "base/utf8.h"
#include "brain/cloud.h"
#include "brain/hosts.h"

namespace brain {
namespace {

using base::Json;
using core::ModelInfo;

// Compiled once, on the first call. The words are matched anywhere in the id and in any case, so a
// new short word here can also drop chat models that merely contain it.
const RE2& ExclusionPattern() {
  static const RE2 re(
      "(?i)whisper|tts|speech|audio|guard|moderation|embed|rerank|image|imagen|veo|vision-only|"
      "stable-diffusion|flux|dream|ocr|transcri|orpheus|playai|aqa|bison|-embedding|learnlm|"
      "nano-banana|-native-audio|-live|-tts|-realtime");
  return re;
}

// A member of an object, or null.
const Json& At(const Json& j, std::string_view key) {
  // A shared null lets lookups be chained, as in At(At(e, "top_provider"),
  // "max_completion_tokens"), without a check at each level. Otherwise the result points into `j`,
  // which must outlive it.
  static const Json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// A member as trimmed text; empty when it is no string.
std::string Str(const Json& j, std::string_view key) {
  const Json& v = At(j, key);
  return v.is_string() ? std::string(base::utf8::Trim(v.get_ref<const std::string&>())) : "";
}

bool IsTrue(const Json& v) { return v.is_boolean() && v.get<bool>(); }
bool IsFalse(const Json& v) { return v.is_boolean() && !v.get<bool>(); }
// A value that prints as true: the boolean, or the text "true".
bool PrintsTrue(const Json& v) {
  return IsTrue(v) || (v.is_string() && v.get_ref<const std::string&>() == "true");
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool Contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

void AddTag(ModelInfo* m, const char* tag) {
  if (std::find(m->tags.begin(), m->tags.end(), tag) == m->tags.end()) m->tags.push_back(tag);
}

// A fixed-point number with `decimals` places, trailing zeros and then a
// trailing full stop removed ("2.50" → "2.5", "3.00" → "3").
std::string Trimmed(double v, int decimals) {
  // The longest finite double has 309 digits before the point, so with a sign, the point and the
  // few decimals used here the text fits and the result needs no error check.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  // Without this test a whole number such as "100" would lose its own zeros. With a point present,
  // the loop stops there at the latest.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string Commas(std::string s) {
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::optional<double> ParseDouble(std::string_view text) {
  text = base::utf8::Trim(text);
  if (!text.empty() && text.front() == '+') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up, so "1.5x" fails. from_chars also accepts "inf" and "nan",
  // which the isfinite test turns away.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty() ||
      !std::isfinite(v))
    return std::nullopt;
  return v;
}

// A price member as text: a string as it stands, a number written out.
std::string PriceText(const Json& v) {
  // Services send prices both as strings and as numbers; bringing both to text lets one parser
  // handle them. Other types give empty text, which ParseDouble rejects.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return base::Dump(v);
  return {};
}

std::vector<std::pair<std::string, std::string>> HeaderList(
    const std::map<std::string, std::string>& headers) {
  return {headers.begin(), headers.end()};
}

// GET and decode: the status rules of every listing.
base::Error GetJSON(const Client& client, const std::string& url,
                    std::vector<std::pair<std::string, std::string>> headers,
                    std::chrono::milliseconds timeout, Json* out) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers = std::move(headers);
  req.timeout = timeout;
  req.limit = kModelListLimit;
  HttpReply reply = Send(client, req);
  if (reply.err) return reply.err;
  if (reply.status == 401 || reply.status == 403) return kErrNeedKey;
  if (reply.status != 200) return base::Error::New("ответил " + std::to_string(reply.status));
  // Sanitize runs before the parser, so broken bytes inside one description do not cost the whole
  // list.
  std::optional<Json> doc = base::Parse(base::utf8::Sanitize(reply.body));
  if (!doc || !doc->is_object()) return kErrBadList;
  *out = std::move(*doc);
  return {};
}

// The array `key` of a decoded listing: empty when absent, false when it
// has another type.
bool ArrayAt(const Json& doc, std::string_view key, const Json** out) {
  static const Json empty = Json::array();
  const Json& v = At(doc, key);
  // An explicit null counts as absent too, because At returns null in both cases. `out` is left
  // unset when the result is false, so callers must return at once.
  if (v.is_null()) {
    *out = &empty;
    return true;
  }
  if (!v.is_array()) return false;
  *out = &v;
  return true;
}

std::string ProvidersWord(int64_t n) {
  // The teens are tested first because they break the last-digit rule: 11 and 111 take
  // "провайдеров", while 21 takes "провайдер" and 22 "провайдера".
  if (n % 100 >= 11 && n % 100 <= 19) return "провайдеров";
  if (n % 10 == 1) return "провайдер";
  if (n % 10 >= 2 && n % 10 <= 4) return "провайдера";
  return "провайдеров";
}

// The service's own metadata; false drops the model.
bool ApplyService(std::string_view service, const Json& e, ModelInfo* m) {
  // Refines an entry whose id, owner, name, description and free = true were already set by
  // OpenAIModels; a branch changes only what its service knows better. An unlisted service keeps
  // those values and gets a context size. After false, `m` may be half filled and must be thrown
  // away.
  const std::string& id = m->id;
  if (service == "groq") {
    // Only an explicit false drops the model; an entry without the member stays.
    if (IsFalse(At(e, "active"))) return false;
    m->context = Num(At(e, "context_window"));
    m->max_out = Num(At(e, "max_completion_tokens"));
    m->price = "бесплатный план с квотами";
  } else if (service == "claude") {
    if (std::string name = Str(e, "display_name"); !name.empty() && name != id) m->name = name;
    m->free = false;
    m->owner = "Anthropic";
    m->context = Num(At(e, "max_input_tokens"));
    m->max_out = Num(At(e, "max_tokens"));
    m->price = "платно по токенам";
  } else if (service == "openai") {
    // The single letter "o" admits ids such as "o3". Ids that also start this way but contain an
    // excluded word were dropped before this call.
    if (!StartsWith(id, "gpt-") && !StartsWith(id, "o") && !StartsWith(id, "chatgpt")) return false;
    m->free = false;
    m->price = "платно по токенам";
  } else if (service == "mistral") {
    const Json& caps = At(e, "capabilities");
    if (caps.is_object()) {
      if (IsFalse(At(caps, "completion_chat"))) return false;
      if (IsTrue(At(caps, "vision"))) AddTag(m, "картинки");
      if (IsTrue(At(caps, "function_calling"))) AddTag(m, "инструменты");
    }
    m->context = Num(At(e, "max_context_length"));
    if (!Str(e, "deprecation").empty()) AddTag(m, "устарела");
    m->price = "режим Free — месячный объём в панели";
  } else if (service == "opencode") {
    if (!id.ends_with("-free") && id != "big-pickle") return false;
    // These prefixes are dropped even when the id ends in "-free", so this test has to follow the
    // one above.
    if (StartsWith(id, "muse-spark") || StartsWith(id, "jev")) return false;
    m->price = "бесплатно на время акции";
  } else if (service == "openrouter") {
    m->context = Num(At(e, "context_length"));
    m->max_out = Num(At(At(e, "top_provider"), "max_completion_tokens"));
    const Json& pricing = At(e, "pricing");
    std::pair<std::string, bool> prompt{"", false}, completion{"", false};
    if (pricing.is_object()) {
      prompt = FmtPerM(PriceText(At(pricing, "prompt")));
      completion = FmtPerM(PriceText(At(pricing, "completion")));
    }
    // Both prices must be zero, or the id must say so. Without a pricing object both flags stay
    // false, so the model counts as paid unless its id ends in ":free".
    m->free = (prompt.second && completion.second) || id.ends_with(":free");
    if (m->free) {
      m->price = "бесплатно";
    } else if (!prompt.first.empty()) {
      // With "0.00000015" and "0.0000006" per token this reads "$0,15 / $0,6 за 1М токенов".
      m->price = prompt.first + " / " + completion.first + " за 1М токенов";
    }
    const Json& inputs = At(At(e, "architecture"), "input_modalities");
    if (inputs.is_array() && std::find(inputs.begin(), inputs.end(), Json("image")) != inputs.end())
      AddTag(m, "картинки");
    const Json& params = At(e, "supported_parameters");
    if (params.is_array()) {
      for (const Json& p : params) {
        if (!p.is_string()) continue;
        const std::string& s = p.get_ref<const std::string&>();
        if (s == "tools") AddTag(m, "инструменты");
        if (s == "reasoning" || s == "include_reasoning") {
          AddTag(m, "рассуждает");
          break;
        }
      }
    }
  } else if (service == "huggingface") {
    std::vector<std::string> names;
    const Json& providers = At(e, "providers");
    if (providers.is_array()) {
      for (const Json& p : providers) {
        if (!p.is_object()) continue;
        const std::string status = Str(p, "status");
        // A provider that gives no status counts as live; any other status than "live" leaves it
        // out of the count, the context size and the tags.
        if (!status.empty() && status != "live") continue;
        names.push_back(Str(p, "provider"));
        // Providers may serve the same model with different windows; the largest one is shown.
        m->context = std::max(m->context, Num(At(p, "context_length")));
        if (IsTrue(At(p, "supports_tools"))) AddTag(m, "инструменты");
      }
    }
    // With no live provider left nobody can serve the model, so it is dropped.
    if (names.empty()) return false;
    const auto n = static_cast<int64_t>(names.size());
    m->price = "по кредитам HF · " + std::to_string(n) + " " + ProvidersWord(n);
    // Up to three names are spelled out, as in "2 провайдера (a, b)"; from four on only the number
    // is shown, to keep the line short.
    if (n <= 3) {
      std::string list;
      for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
      m->price += " (" + list + ")";
    }
  } else {
    m->context = Num(At(e, "context_length"));
  }
  return true;
}

base::Error OpenAIModels(const Client& client, std::string_view service, std::string_view base,
                         std::string_view key, std::chrono::milliseconds timeout,
                         std::vector<ModelInfo>* out) {
  Json doc;
  if (base::Error err = GetJSON(client, NormBase(base) + "/v1/models",
                                HeaderList(AuthHeaders(base, key)), timeout, &doc))
    return err;
  const Json* data = nullptr;
  if (!ArrayAt(doc, "data", &data)) return kErrBadList;
  for (const Json& e : *data) {
    ModelInfo m;
    m.id = Str(e, "id");
    // The id filter runs before ApplyService, so the service rules see only ids that may be chat
    // models.
    if (m.id.empty() || Excluded(m.id)) continue;
    m.owner = Str(e, "owned_by");
    m.free = true;
    // Set only when it differs from the id. A missing name leaves m.name empty, as Str gives empty
    // text.
    if (std::string name = Str(e, "name"); name != m.id) m.name = name;
    m.about = Str(e, "description");
    if (ApplyService(service, e, &m)) out->push_back(std::move(m));
  }
  return {};
}

base::Error GeminiModels(const Client& client, std::string_view base_in, std::string_view key,
                         std::chrono::milliseconds timeout, std::vector<ModelInfo>* out) {
  std::string base = NormBase(base_in);
  // The list comes from the native API, not the OpenAI-compatible one, so that suffix of 7
  // characters is cut: ".../v1beta/openai" becomes ".../v1beta". A base without a version gets
  // "/v1beta" on the next line.
  if (base.ends_with("/openai")) base.resize(base.size() - 7);
  if (!Contains(base, "/v1beta") && !Contains(base, "/v1")) base += "/v1beta";
  Json doc;
  if (base::Error err = GetJSON(client, base + "/models?pageSize=200",
                                {{"x-goog-api-key", std::string(key)}}, timeout, &doc))
    return err;
  const Json* models = nullptr;
  if (!ArrayAt(doc, "models", &models)) return kErrBadList;
  for (const Json& e : *models) {
    std::string id = Str(e, "name");
    // The service puts "models/" before its ids; the 7 characters go, so that the id can match the
    // picks and the filter sees the bare name.
    if (StartsWith(id, "models/")) id.erase(0, 7);
    if (id.empty() || Excluded(id)) continue;
    // Here a missing list drops the entry: a model must state that it supports generateContent.
    const Json& methods = At(e, "supportedGenerationMethods");
    if (!methods.is_array() ||
        std::find(methods.begin(), methods.end(), Json("generateContent")) == methods.end())
      continue;
    ModelInfo m;
    m.id = id;
    m.free = true;
    m.owner = "google";
    m.context = Num(At(e, "inputTokenLimit"));
    m.max_out = Num(At(e, "outputTokenLimit"));
    m.about = Str(e, "description");
    if (std::string name = Str(e, "displayName"); name != id) m.name = name;
    if (IsTrue(At(e, "thinking")) || Contains(id, "thinking")) AddTag(&m, "рассуждает");
    // The note is chosen from the id alone, since the fields read here hold no price.
    m.price = Contains(base::utf8::Lower(id), "pro")
                  ? "бесплатный тариф: квота мала или отсутствует"
                  : "бесплатный тариф с дневным лимитом";
    if (Contains(id, "exp") || Contains(id, "preview")) AddTag(&m, "превью");
    out->push_back(std::move(m));
  }
  return {};
}

// The account for Cloudflare's API: the given one, else the element after
// "/accounts/" in the base; only one that SafeAccount accepts.
std::optional<std::string> CloudflareAccount(std::string_view base, std::string_view account) {
  // A given account wins over the one in the base. From ".../accounts/abc123/ai/v1" the part up to
  // the next slash is taken, "abc123"; without a further slash it is the rest of the base.
  std::string a(base::utf8::Trim(account));
  if (a.empty()) {
    constexpr std::string_view kMark = "/accounts/";
    if (size_t at = base.find(kMark); at != std::string_view::npos) {
      std::string_view rest = base.substr(at + kMark.size());
      a = std::string(rest.substr(0, rest.find('/')));
    }
  }
  // The account is put into a URL path unescaped, so the unfilled placeholder and anything
  // SafeAccount rejects count as no account, before a request is sent.
  if (a == kAccountPlaceholder || !SafeAccount(a)) return std::nullopt;
  return a;
}

base::Error CloudflareModels(const Client& client, std::string_view base, std::string_view key,
                             std::string_view account_in, std::chrono::milliseconds timeout,
                             std::vector<ModelInfo>* out) {
  std::optional<std::string> account = CloudflareAccount(base, account_in);
  if (!account) return kErrNoAccount;
  Json doc;
  // The request goes to the fixed API host whatever `base` says; `base` serves only to find the
  // account.
  if (base::Error err =
          GetJSON(client,
                  "https://" + std::string(hosts::kCloudflareHost) + "/client/v4/accounts/" +
                      *account + "/ai/models/search?task=Text%20Generation&per_page=100",
                  {{"Authorization", "Bearer " + std::string(key)}}, timeout, &doc))
    return err;
  const Json* errors = nullptr;
  const Json* result = nullptr;
  if (!ArrayAt(doc, "errors", &errors) || !ArrayAt(doc, "result", &result)) return kErrBadList;
  // A reply with status 200 can still report a failure, and a missing `success` counts as one. The
  // first error with a text message is used; other statuses have already ended in GetJSON.
  if (!IsTrue(At(doc, "success"))) {
    for (const Json& e : *errors) {
      const Json& message = At(e, "message");
      if (!message.is_string()) continue;
      const std::string& text = message.get_ref<const std::string&>();
      std::string cut(base::utf8::First(text, 120));
      if (cut.size() < text.size()) cut += "…";
      return base::Error::New(cut);
    }
    return base::Error::New("Cloudflare ответил ошибкой");
  }
  for (const Json& e : *result) {
    ModelInfo m;
    m.id = Str(e, "name");
    if (m.id.empty() || Excluded(m.id)) continue;
    m.free = true;
    m.about = Str(e, "description");
    m.owner = "cloudflare";
    std::string in_price, out_price;
    const Json& props = At(e, "properties");
    // Anything but an array is read as an empty one. The conditional yields a temporary copy that
    // lives until the loop ends, so references to `p` must not be kept beyond it.
    for (const Json& p : props.is_array() ? props : Json::array()) {
      const std::string id = Str(p, "property_id");
      const Json& value = At(p, "value");
      if (id == "beta" && PrintsTrue(value)) {
        AddTag(&m, "бета");
      } else if (id == "price" && value.is_array()) {
        for (const Json& price : value) {
          // An entry whose price does not parse is skipped, so it cannot overwrite a price already
          // found.
          std::optional<double> v = ParseDouble(PriceText(At(price, "price")));
          if (!v) continue;
          const std::string unit = Str(price, "unit");
          const std::string text = "$" + Trimmed(*v, 3);
          if (unit == "per M input tokens") in_price = text;
          if (unit == "per M output tokens") out_price = text;
        }
      } else if (id == "context_window") {
        m.context = Num(value);
      } else if (id == "function_calling" && PrintsTrue(value)) {
        AddTag(&m, "инструменты");
      } else if (id == "max_input_tokens") {
        // context_window takes precedence in either order: this fills only a zero, while a
        // context_window that comes later overwrites it.
        if (m.context == 0) m.context = Num(value);
      } else if (id == "max_output_tokens") {
        m.max_out = Num(value);
      }
    }
    m.price = "10 000 нейронов в день бесплатно";
    if (!in_price.empty())
      m.price += "; далее " + Commas(in_price) + " / " + Commas(out_price) + " за 1М";
    out->push_back(std::move(m));
  }
  return {};
}

// "%d К", "1,5 М": sizes in tokens.
std::string Size(int64_t n) {
  // Thousands are rounded to the nearest: 131072 gives (131072 + 500) / 1000 = 131, "131 К".
  // Millions keep one decimal place: 1048576 becomes "1.0", then "1 М".
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return std::to_string((n + 500) / 1000) + " К";
  std::string s = Trimmed(static_cast<double>(n) / 1e6, 1);
  return Commas(s) + " М";
}

}  // namespace

bool Excluded(std::string_view id) { return RE2::PartialMatch(id, ExclusionPattern()); }

int64_t Num(const Json& value) {
  if (value.is_number_integer()) {
    // is_number_integer is also true for unsigned values, and one above the int64_t maximum would
    // turn negative in the conversion below.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return 0;
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    // The fraction is cut toward zero, so 8.9 gives 8 and -8.9 gives -8. The range test must
    // precede the cast, which is undefined for a double that does not fit.
    const double d = std::trunc(value.get<double>());
    // 2^63 is the first double past int64_t.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return static_cast<int64_t>(d);
  }
  if (value.is_string()) {
    std::string_view t = base::utf8::Trim(value.get_ref<const std::string&>());
    int64_t n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be an integer: "8192" is read, while "8k" and "8192.0" give 0.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
    return n;
  }
  return 0;
}

std::pair<std::string, bool> FmtPerM(std::string_view per_token) {
  std::optional<double> v = ParseDouble(per_token);
  if (!v || *v < 0) return {"", false};
  // The zero flag comes from the raw value, not from the rounded text. A price of 0.000000001 per
  // token is 0.001 per million and prints as "$0", yet it still counts as paid.
  if (*v == 0) return {"0", true};
  const double per_million = *v * 1e6;
  // A huge but finite price can overflow to infinity when multiplied, and Trimmed expects a finite
  // number.
  if (!std::isfinite(per_million)) return {"", false};
  return {"$" + Commas(Trimmed(per_million, 2)), false};
}

std::vector<ModelInfo> MergePicks(std::string_view service, std::vector<ModelInfo> models) {
  static const std::vector<Pick> kNone;
  auto it = Picks().find(std::string(service));
  const std::vector<Pick>& picks = it != Picks().end() ? it->second : kNone;
  // Positions count from 1 so that 0 can mean "not a pick"; the note is therefore at picks[r - 1].
  auto rank = [&](const std::string& id) {
    for (size_t i = 0; i < picks.size(); ++i) {
      if (picks[i].id == id) return static_cast<int>(i + 1);
    }
    return 0;
  };
  std::vector<ModelInfo> out;
  std::vector<std::string> seen;
  for (ModelInfo& m : models) {
    // The first entry with an id wins; later ones are dropped along with their metadata.
    if (m.id.empty() || std::find(seen.begin(), seen.end(), m.id) != seen.end()) continue;
    seen.push_back(m.id);
    if (int r = rank(m.id); r > 0) {
      m.recommended = true;
      m.pick = picks[r - 1].note;
    }
    out.push_back(std::move(m));
  }
  // Runs after all listed models are in `seen`, so only picks absent from the list are added. An
  // empty list from the service thus still yields its picks.
  for (const Pick& p : picks) {
    if (std::find(seen.begin(), seen.end(), p.id) != seen.end()) continue;
    seen.push_back(p.id);
    ModelInfo m;
    m.id = p.id;
    m.recommended = true;
    m.pick = p.note;
    m.about = "сервис сейчас не показывает эту модель в списке — возможно, её убрали";
    out.push_back(std::move(m));
  }
  // With "b" as the only pick, a paid "c", a free "A" and "b" come out as b, A, c. The sort is
  // stable, so ids that differ only in case keep the order they arrived in.
  std::stable_sort(out.begin(), out.end(), [&](const ModelInfo& a, const ModelInfo& b) {
    const int ra = rank(a.id), rb = rank(b.id);
    if ((ra > 0) != (rb > 0)) return ra > 0;
    if (ra > 0) return ra < rb;
    if (a.free != b.free) return a.free;
    return base::utf8::Lower(a.id) < base::utf8::Lower(b.id);
  });
  return out;
}

base::Error ListModelsInfo(const Client& client, std::string_view service, std::string_view base,
                           std::string_view key, std::string_view account,
                           std::chrono::milliseconds timeout, std::vector<ModelInfo>* out) {
  std::vector<ModelInfo> models;
  base::Error err;
  if (service == "gemini") {
    err = GeminiModels(client, base, key, timeout, &models);
  } else if (service == "cloudflare") {
    err = CloudflareModels(client, base, key, account, timeout, &models);
  } else {
    // Service names without a reader of their own are all read in the OpenAI shape, with `service`
    // passed on to select the metadata rules.
    err = OpenAIModels(client, service, base, key, timeout, &models);
  }
  if (err) return err;
  *out = MergePicks(service, std::move(models));
  return {};
}

base::Error ListModels(const Client& client, std::string_view base, std::string_view key,
                       std::chrono::milliseconds timeout, std::vector<std::string>* out) {
  Json doc;
  if (base::Error err = GetJSON(client, NormBase(base) + "/v1/models",
                                HeaderList(AuthHeaders(base, key)), timeout, &doc))
    return err;
  const Json* data = nullptr;
  const Json* models = nullptr;
  // Both members are checked even though one is used, so a wrong type in either fails the listing.
  if (!ArrayAt(doc, "data", &data) || !ArrayAt(doc, "models", &models)) return kErrBadList;
  std::vector<std::string> ids;
  // `models` is read when `data` is absent or empty. Unlike ListModelsInfo, this neither filters
  // nor sorts, and repeated ids stay.
  for (const Json& e : data->empty() ? *models : *data) {
    for (const char* key_name : {"id", "name", "model"}) {
      const Json& v = At(e, key_name);
      // The text is taken untrimmed, so the id stays exactly as the server spells it. An entry
      // with none of the three names is skipped.
      if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
        ids.push_back(v.get<std::string>());
        break;
      }
    }
  }
  *out = std::move(ids);
  return {};
}

std::string Describe(const ModelInfo& m) {
  std::vector<std::string> parts;
  if (m.recommended) parts.push_back("★ рекомендуем");
  if (m.context > 0) parts.push_back("окно " + Size(m.context) + " ткн");
  if (m.max_out > 0) parts.push_back("ответ до " + Size(m.max_out));
  // A price note replaces the plain "бесплатно", as it already tells whether and how the model is
  // free.
  if (!m.price.empty()) {
    parts.push_back(m.price);
  } else if (m.free) {
    parts.push_back("бесплатно");
  }
  for (const std::string& t : m.tags) parts.push_back(t);
  // GeminiModels and CloudflareModels set these two owners on every entry they produce, so showing
  // them would add nothing to the line.
  if (!m.owner.empty() && m.owner != "google" && m.owner != "cloudflare") parts.push_back(m.owner);
  std::string first;
  for (const std::string& p : parts) first += (first.empty() ? "" : " · ") + p;
  const std::string& note = m.pick.empty() ? m.about : m.pick;
  std::string second(base::utf8::First(note, 200));
  // First returns a prefix, so a smaller byte size means that text was cut; the ellipsis comes on
  // top of the 200 characters.
  if (second.size() < note.size()) second += "…";
  // The line break is added only when both lines have text, so a caller gets no empty line.
  if (second.empty()) return first;
  return first.empty() ? second : first + "\n" + second;
}

}  // namespace brain
