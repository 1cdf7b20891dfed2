/*
 * Turns one settings record into the list of brains to question. BrainTargets gets the prompt from
 * TestMessages once, copies it into each target, and takes the cloud entries from CloudCreds,
 * which merges the keys file with the configured service's own values. Nothing is sent here: a
 * target is only data for the caller to run.
 */
#include "host/settings_brains.h"

#include <chrono>

#include "base/utf8.h"

namespace host {
namespace {

using std::chrono::seconds;

// The pointer aims into `keys`, so it lasts only as long as that record stays alive and unchanged.
const brain::KeyEntry* EntryIn(const brain::KeysFile& keys, const std::string& id) {
  auto it = keys.keys.find(id);
  return it == keys.keys.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<CloudCred> CloudCreds(const core::Config& cfg) {
  brain::KeysFile keys;
  // A parse failure is dropped, so bad keys text does not stop the configured service's own key
  // from counting.
  if (!cfg.cloud_keys.empty()) (void)brain::ParseKeys(cfg.cloud_keys, &keys);
  std::vector<CloudCred> out;
  for (const brain::CloudService& svc : brain::Services()) {
    const brain::KeyEntry* entry = EntryIn(keys, svc.id);
    CloudCred c{&svc, entry ? entry->key : "", brain::BaseFor(svc, entry), svc.model,
                entry ? entry->account : ""};
    if (svc.id == cfg.cloud_service) {
      if (!cfg.cloud_key.empty()) c.key = cfg.cloud_key;
      if (!cfg.cloud_base.empty()) c.base = cfg.cloud_base;
      if (!cfg.cloud_model.empty()) c.model = cfg.cloud_model;
    }
    // The filter comes after the overrides, so a service whose key is set only in cfg.cloud_key
    // still counts.
    if (!c.key.empty()) out.push_back(std::move(c));
  }
  return out;
}

TestPrompt TestMessages(const std::string& question) {
  const std::string q(base::utf8::Trim(question));
  if (q.empty()) return {{{"system", "Отвечай одним словом."}, {"user", "Скажи «работает»."}}, 16};
  return {{{"system", "Отвечай по-русски и кратко."}, {"user", q}}, 400};
}

std::vector<BrainTarget> BrainTargets(const core::Config& cfg, const std::string& question) {
  const TestPrompt prompt = TestMessages(question);
  auto args = [&](std::string base, std::string key, std::string model, bool no_think,
                  seconds timeout) {
    brain::ChatArgs a;
    a.base = std::move(base);
    a.messages = prompt.messages;
    a.key = std::move(key);
    a.model = std::move(model);
    a.max_tokens = prompt.max_tokens;
    a.no_think = no_think;
    a.timeout = timeout;
    return a;
  };
  std::vector<BrainTarget> out;
  if (!cfg.local_model.empty()) {
    out.push_back({"local", "На этом компьютере · " + cfg.local_model,
                   args("", "", "", true, seconds(90)), true, ""});
  }
  if (!cfg.pc_base.empty()) {
    out.push_back({"pc", "Korvel / Ollama · " + cfg.pc_base,
                   args(cfg.pc_base, cfg.pc_key, cfg.pc_model, true, seconds(30)), false, ""});
  }
  if (!cfg.server_base.empty()) {
    out.push_back({"server", "Сервер · " + cfg.server_base,
                   args(cfg.server_base, cfg.server_key, cfg.server_model, true, seconds(30)),
                   false, ""});
  }
  for (const CloudCred& c : CloudCreds(cfg)) {
    BrainTarget t{c.svc->id, c.svc->name + " · " + c.model,
                  args(c.base, c.key, c.model, false, seconds(30)), false, ""};
    t.args.extras = c.svc->extras;
    // Tested on the final address, so a configured cloud_base without the placeholder avoids the
    // failure. The target stays listed and carries its reason.
    if (c.base.find(brain::kAccountPlaceholder) != std::string::npos) {
      t.name = c.svc->name;
      t.fail = "в адресе не заполнен ACCOUNT_ID";
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace host
