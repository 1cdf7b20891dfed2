// One GET whose answer is kept in memory, for the package's small listings
// (the model catalogue, the release listing). Internal to localllm.
#ifndef SLOGAR_LOCALLLM_FETCH_H_
#define SLOGAR_LOCALLLM_FETCH_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "win/http.h"

namespace localllm {

struct Fetched {
  int status = 0;
  std::string body;   // at most the limit's bytes
  bool over = false;  // the body went on past the limit (the transfer stopped there)
};

// Performs `request`; a transport failure comes back worded by win::Friendly.
base::Error Fetch(win::Http& http, const win::HttpRequest& request, int64_t limit, Fetched* out);

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_FETCH_H_
