// What the settings' brain test asks: every configured brain, in order, with
// the question's messages.
//
//   for (const host::BrainTarget& t : host::BrainTargets(cfg, question)) run(t);
//
// Pure functions over a settings record; thread-safe.
#ifndef SLOGAR_HOST_SETTINGS_BRAINS_H_
#define SLOGAR_HOST_SETTINGS_BRAINS_H_

#include <string>
#include <vector>

#include "brain/chat.h"
#include "brain/cloud.h"
#include "core/config.h"

namespace host {

// The credentials of one cloud service for the tests.
struct CloudCred {
  const brain::CloudService* svc = nullptr;
  std::string key, base, model, account;
};
// The services of the table that have a key: the keys file's key, account
// and address, the default model; for the configured service its own key,
// address and model wherever they are set.
std::vector<CloudCred> CloudCreds(const core::Config& cfg);

// The test's messages and answer length: a blank question asks for one
// word.
struct TestPrompt {
  std::vector<brain::Message> messages;
  int max_tokens = 0;
};
TestPrompt TestMessages(const std::string& question);

// One brain to test. `local`: the address is the local engine's, known
// once it runs. `fail`: not asked, fails with this at once.
struct BrainTarget {
  std::string id, name;
  brain::ChatArgs args;
  bool local = false;
  std::string fail;
};
// The local engine (with a local model), the pc and server addresses, then
// every cloud service with a key.
std::vector<BrainTarget> BrainTargets(const core::Config& cfg, const std::string& question);

}  // namespace host

#endif  // SLOGAR_HOST_SETTINGS_BRAINS_H_
