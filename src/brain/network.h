// The brain's requests over the program's HTTP client.
//
// NetworkFn() adapts a win::Http to the brain's HttpFn: no redirects are
// followed (a 3xx is returned as it came, so keys reach only the address
// asked), the whole exchange has the request's timeout and no stall limit
// (reasoning models stay silent for minutes), the body stops quietly at the
// request's limit, and a failure after the head only shortens the body.
// Failures before the head come back worded by win::Friendly; the raw text
// goes to the request log. Thread-safe when `http` is.
//
//   auto http = win::NewHttp();
//   brain::Client client{brain::NetworkFn(*http)};
//   brain::ChatResult r = brain::Chat(client, args);
#ifndef SLOGAR_BRAIN_NETWORK_H_
#define SLOGAR_BRAIN_NETWORK_H_

#include "brain/chat.h"

namespace win {
class Http;
}

namespace brain {

// `http` must outlive the returned function.
HttpFn NetworkFn(win::Http& http);

}  // namespace brain

#endif  // SLOGAR_BRAIN_NETWORK_H_
