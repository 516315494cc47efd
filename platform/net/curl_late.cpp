// libcurl, opened when the first request is made rather than linked: linked, it and the two
// dozen libraries it needs are mapped and relocated in every process that loads the layer, and
// most of those never make a request. The functions the facility calls are defined here under
// libcurl's own names (hidden inside the layer) and go through one table of libcurl's
// addresses, so the callers keep curl's header and its type checks unchanged.
#include "platform/core/late_library.h"
#include "platform/net/curl_shared.h"

#include <cstdarg>
#include <iterator>

#define LUMETRA_CURL_FUNCTIONS(F) \
  F(curl_easy_cleanup)            \
  F(curl_easy_getinfo)            \
  F(curl_easy_init)               \
  F(curl_easy_perform)            \
  F(curl_easy_setopt)             \
  F(curl_easy_strerror)           \
  F(curl_free)                    \
  F(curl_global_init)             \
  F(curl_multi_add_handle)        \
  F(curl_multi_cleanup)           \
  F(curl_multi_info_read)         \
  F(curl_multi_init)              \
  F(curl_multi_perform)           \
  F(curl_multi_poll)              \
  F(curl_multi_remove_handle)     \
  F(curl_slist_append)            \
  F(curl_slist_free_all)          \
  F(curl_url)                     \
  F(curl_url_cleanup)             \
  F(curl_url_get)                 \
  F(curl_url_set)

namespace {

struct CurlApi {
#define LUMETRA_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  LUMETRA_CURL_FUNCTIONS(LUMETRA_CURL_MEMBER)
#undef LUMETRA_CURL_MEMBER
};

// Opened once by the first caller (any thread); null when libcurl or one of its functions is
// missing, which the debug output says once.
const CurlApi* Curl() {
  static const CurlApi* const api = []() -> const CurlApi* {
    static CurlApi table;
    const char* const sonames[] = {LUMETRA_CURL_SONAME};
#define LUMETRA_CURL_NAME(name) #name,
    const char* const names[] = {LUMETRA_CURL_FUNCTIONS(LUMETRA_CURL_NAME)};
#undef LUMETRA_CURL_NAME
    void* found[std::size(names)] = {};
    if (!lumetra::platform::OpenLateLibraries("libcurl", sonames, names, found)) return nullptr;
    size_t at = 0;
#define LUMETRA_CURL_TAKE(name) table.name = reinterpret_cast<decltype(table.name)>(found[at++]);
    LUMETRA_CURL_FUNCTIONS(LUMETRA_CURL_TAKE)
#undef LUMETRA_CURL_TAKE
    return &table;
  }();
  return api;
}

}  // namespace

namespace lumetra::net {

bool CurlAvailable() { return Curl() != nullptr; }

}  // namespace lumetra::net

// The names in parentheses: curl's header makes some of them macros that check argument types.
extern "C" {

CURLcode(curl_global_init)(long flags) {
  const CurlApi* api = Curl();
  return api ? api->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)(void) {
  const CurlApi* api = Curl();
  return api ? api->curl_easy_init() : nullptr;
}

void(curl_easy_cleanup)(CURL* easy) {
  if (const CurlApi* api = Curl()) api->curl_easy_cleanup(easy);
}

CURLcode(curl_easy_perform)(CURL* easy) {
  const CurlApi* api = Curl();
  return api ? api->curl_easy_perform(easy) : CURLE_FAILED_INIT;
}

// One value follows the option; its type is told by the option's range, as libcurl reads it.
CURLcode(curl_easy_setopt)(CURL* easy, CURLoption option, ...) {
  const CurlApi* api = Curl();
  if (!api) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = api->curl_easy_setopt(easy, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = api->curl_easy_setopt(easy, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    result = api->curl_easy_setopt(easy, option, va_arg(args, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = api->curl_easy_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    result = api->curl_easy_setopt(easy, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every kind of information is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* easy, CURLINFO info, ...) {
  const CurlApi* api = Curl();
  if (!api) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return api->curl_easy_getinfo(easy, info, out);
}

const char*(curl_easy_strerror)(CURLcode code) {
  const CurlApi* api = Curl();
  return api ? api->curl_easy_strerror(code) : "libcurl is not available";
}

void(curl_free)(void* p) {
  if (const CurlApi* api = Curl()) api->curl_free(p);
}

CURLM*(curl_multi_init)(void) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_init() : nullptr;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* easy) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_add_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* easy) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_remove_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* queued) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_info_read(multi, queued) : nullptr;
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
  const CurlApi* api = Curl();
  return api ? api->curl_multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

struct curl_slist*(curl_slist_append)(struct curl_slist* list, const char* text) {
  const CurlApi* api = Curl();
  return api ? api->curl_slist_append(list, text) : nullptr;
}

void(curl_slist_free_all)(struct curl_slist* list) {
  if (const CurlApi* api = Curl()) api->curl_slist_free_all(list);
}

CURLU*(curl_url)(void) {
  const CurlApi* api = Curl();
  return api ? api->curl_url() : nullptr;
}

void(curl_url_cleanup)(CURLU* url) {
  if (const CurlApi* api = Curl()) api->curl_url_cleanup(url);
}

CURLUcode(curl_url_get)(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  const CurlApi* api = Curl();
  return api ? api->curl_url_get(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode(curl_url_set)(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  const CurlApi* api = Curl();
  return api ? api->curl_url_set(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
