// The libcurl backend's classification of its result codes, visible for the
// backend's tests. Linux only.
//
//   win::NetClass kind = win::ClassifyCurl(CURLE_COULDNT_CONNECT);  // kRefused
#ifndef SLOGAR_WIN_HTTP_CURL_H_
#define SLOGAR_WIN_HTTP_CURL_H_

#include "win/http.h"

namespace win {

// The class of a CURLcode; kOther for codes no class covers.
NetClass ClassifyCurl(int curl_code);

}  // namespace win

#endif  // SLOGAR_WIN_HTTP_CURL_H_
