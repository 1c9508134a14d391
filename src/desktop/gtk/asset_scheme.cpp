/*
 * Serves the shell's asset scheme. WebKit hands each request to answerAssetRequest, which resolves
 * its path against the context's asset source. It answers with the bytes, their MIME type and the
 * configured headers, or with a not-found error. registerAssetScheme passes the shell state with
 * no destroy notify, so that state must outlive every request the web context can deliver.
 */
#include <libsoup/soup.h>

#include "config/assets/asset_path.hpp"
#include "desktop/asset_headers.hpp"
#include "desktop/gtk/shell_state.hpp"

namespace vaelt::desktop {
namespace {

void answerAssetRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const config::AssetSource& assets = *shell.context().assets;
  // A request without a path resolves as the empty path.
  auto served = config::resolveAssetPath(assets, path != nullptr ? path : "");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s",
                                served.error().path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  const auto length = static_cast<gint64>(served->bytes.size());
  // The memory stream takes its own reference to the bytes, so dropping ours right after leaves
  // them alive until the response is read.
  GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, std::string(served->mimeType).c_str());

  // The hashes recorded for the served asset's key feed the policy's script-src and style-src.
  const HeaderList headers =
      assetResponseHeaders(shell.context().config, assets.scriptHashes(served->key));
  if (!headers.empty()) {
    SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soupHeaders);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void registerAssetScheme(WebKitWebContext* web, ShellState& shell) {
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &answerAssetRequest, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(web),
                                                       scheme.c_str());
}

}  // namespace vaelt::desktop
