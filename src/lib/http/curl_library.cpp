// libcurl, loaded by the first request rather than with the program. Linked
// in, it and the TLS, LDAP, SSH and RTMP libraries it pulls along are mapped
// and bound before main at every start, about 40 ms on the road to the
// window (tests/bench/startup.py --phases), for an update check that has no
// hurry. The client keeps calling curl's own functions: these definitions
// take their place and forward to the library, which the first call of
// curl_global_init loads. They are hidden, so nothing loaded later can bind
// to them instead of the library's own. The library is asked for by the
// soname of the one the build found (VAELT_CURL_SONAME), the name a link
// against it would have recorded.
#include "lib/http/curl_library.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <utility>

#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace vaelt::http {
namespace {

constexpr const char* kLibrary = VAELT_CURL_SONAME;

struct Api {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_multi_init) multiInit;
  decltype(&curl_multi_cleanup) multiCleanup;
  decltype(&curl_multi_wakeup) multiWakeup;
  decltype(&curl_multi_perform) multiPerform;
  decltype(&curl_multi_poll) multiPoll;
  decltype(&curl_multi_info_read) multiInfoRead;
  decltype(&curl_multi_add_handle) multiAddHandle;
  decltype(&curl_multi_remove_handle) multiRemoveHandle;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_nextheader) easyNextheader;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
};

template <class F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

// What the dynamic loader said about its last failure on this thread.
std::string loaderFailure() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "the dynamic loader gave no reason";
}

std::expected<Api, std::string> load() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::unexpected(loaderFailure());
  Api api{};
  const bool bound = bind(library, "curl_global_init", api.globalInit) &&
                     bind(library, "curl_multi_init", api.multiInit) &&
                     bind(library, "curl_multi_cleanup", api.multiCleanup) &&
                     bind(library, "curl_multi_wakeup", api.multiWakeup) &&
                     bind(library, "curl_multi_perform", api.multiPerform) &&
                     bind(library, "curl_multi_poll", api.multiPoll) &&
                     bind(library, "curl_multi_info_read", api.multiInfoRead) &&
                     bind(library, "curl_multi_add_handle", api.multiAddHandle) &&
                     bind(library, "curl_multi_remove_handle", api.multiRemoveHandle) &&
                     bind(library, "curl_easy_init", api.easyInit) &&
                     bind(library, "curl_easy_cleanup", api.easyCleanup) &&
                     bind(library, "curl_easy_setopt", api.easySetopt) &&
                     bind(library, "curl_easy_getinfo", api.easyGetinfo) &&
                     bind(library, "curl_easy_nextheader", api.easyNextheader) &&
                     bind(library, "curl_slist_append", api.slistAppend) &&
                     bind(library, "curl_slist_free_all", api.slistFreeAll);
  if (!bound) {
    std::string failure = loaderFailure();
    ::dlclose(library);
    return std::unexpected(std::move(failure));
  }
  return api;
}

// The library's functions, or why there are none. Loaded once; the library
// stays for the life of the process.
const std::expected<Api, std::string>& library() {
  static const std::expected<Api, std::string> loaded = load();
  return loaded;
}

// Every function but curl_global_init is called only after it succeeded.
const Api& loaded() {
  const auto& api = library();
  if (!api) std::abort();
  return *api;
}

}  // namespace

std::expected<void, std::string> loadCurl() {
  const auto& api = library();
  if (!api) return std::unexpected(api.error());
  return {};
}

}  // namespace vaelt::http

using vaelt::http::loaded;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& api = vaelt::http::library();
  return api ? api->globalInit(flags) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init() { return loaded().multiInit(); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return loaded().multiCleanup(multi); }
CURLMcode curl_multi_wakeup(CURLM* multi) { return loaded().multiWakeup(multi); }
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return loaded().multiPerform(multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeoutMs, int* ready) {
  return loaded().multiPoll(multi, extra, count, timeoutMs, ready);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return loaded().multiInfoRead(multi, queued);
}
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return loaded().multiAddHandle(multi, easy);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return loaded().multiRemoveHandle(multi, easy);
}
CURL* curl_easy_init() { return loaded().easyInit(); }
void curl_easy_cleanup(CURL* easy) { loaded().easyCleanup(easy); }

// An option's number tells the type of its one argument: a long, a pointer
// (data, string, list or callback) or a file offset.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = loaded().easySetopt(easy, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = loaded().easySetopt(easy, option, va_arg(arguments, curl_off_t));
  } else {
    result = loaded().easySetopt(easy, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = loaded().easyGetinfo(easy, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

curl_header* curl_easy_nextheader(CURL* easy, unsigned int origin, int request,
                                  curl_header* previous) {
  return loaded().easyNextheader(easy, origin, request, previous);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return loaded().slistAppend(list, text);
}
void curl_slist_free_all(curl_slist* list) {
  // Freeing nothing needs no library.
  if (list != nullptr) loaded().slistFreeAll(list);
}

}  // extern "C"
