/*
 * Carries commands from a window's pages to native handlers. An invoke script in the page's world
 * turns __VAELT__.invoke into a vaelt:invoke event. A relay in a separate script world adds its
 * document's address and posts to the vaeltBridge handler. onCommand parses that, answerCommand
 * runs it past the permission table and a handler, and the reply comes back as a vaelt:reply event
 * that settles the page's promise. Both scripts talk only through events on the shared window.
 */
#include <map>
#include <string>

#include "config/permissions/command_gate.hpp"
#include "desktop/gtk/shell_state.hpp"
#include "lib/json/json.hpp"

namespace vaelt::desktop {
namespace {

// The script world the relay runs in: page scripts can neither see nor
// change what runs there, so the address it reads is its own document's.
constexpr const char* kBridgeWorld = "vaelt-bridge";
// This name must match the signal detail in installCommandBridge and the relay script's
// messageHandlers lookup.
constexpr const char* kBridgeHandler = "vaeltBridge";

// The page's side, in the page's own world: __VAELT__.invoke(command, args)
// returns a promise of the command's answer; a refusal rejects it with the
// refusal's text.
constexpr const char* kInvokeScript = R"js((() => {
  const pending = new Map();
  let next = 1;
  window.addEventListener('vaelt:reply', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.value); else waiting.reject(reply.error);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    const detail = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
    window.dispatchEvent(new CustomEvent('vaelt:invoke', { detail }));
  });
  Object.defineProperty(window, '__VAELT__', { value: Object.freeze({ invoke }) });
})();)js";

// The relay, in the bridge's world: passes each request on with the address
// of the document it came from, and hands the answer back.
constexpr const char* kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.vaeltBridge;
  window.addEventListener('vaelt:invoke', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (_) { return; }
    const answer = (reply) => window.dispatchEvent(
      new CustomEvent('vaelt:reply', { detail: JSON.stringify(Object.assign({ id: request.id }, reply)) }));
    handler.postMessage({ command: String(request.command), args: request.args, url: location.href })
      .then((value) => answer({ ok: true, value }),
            (error) => answer({ ok: false, error: error instanceof Error ? error.message : String(error) }));
  });
})();)js";

using Answer = std::expected<json::Value, std::string>;
using CommandHandler = Answer (*)(const ShellState& shell, const json::Value& args);

// The commands this program answers; the gate decides first whether the
// sending page may call them at all.
const std::map<std::string, CommandHandler, std::less<>>& commandHandlers() {
  static const std::map<std::string, CommandHandler, std::less<>> handlers = {
      {"plugin:app|version",
       [](const ShellState& shell, const json::Value&) -> Answer {
         return json::Value(shell.context().packageMetadata.version.text());
       }},
      {"plugin:app|name",
       [](const ShellState& shell, const json::Value&) -> Answer {
         return json::Value(shell.context().packageMetadata.name);
       }},
      {"plugin:app|identifier",
       [](const ShellState& shell, const json::Value&) -> Answer {
         return json::Value(shell.context().config.identifier);
       }},
  };
  return handlers;
}

// The gate runs before the handler lookup, so a refused command gets the gate's text even when no
// handler for it exists.
Answer answerCommand(WindowRecord& record, const json::Value& message) {
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string() ||
      !message.contains("url") || !message["url"].is_string()) {
    return std::unexpected("malformed command message");
  }
  const std::string command = message["command"].get<std::string>();
  const std::string address = message["url"].get<std::string>();
  // A missing args becomes an empty object, as the invoke script sends for undefined.
  const json::Value args = message.contains("args") ? message["args"] : json::Value::object();

  // Local: a document the shell serves itself. Everything else is remote,
  // an address that does not parse included.
  const auto parsed = url::Url::parse(address);
  config::Origin origin = config::RemoteOrigin{address};
  if (parsed && parsed->scheme() == kAssetScheme) origin = config::LocalOrigin{};

  ShellState& shell = *record.shell;
  {
    // The lock covers only the resolution; the handler below runs after it is released.
    std::lock_guard lock(shell.permissionLock());
    // The record's label is given as both the window and the webview label.
    auto resolved = config::resolveCommand(shell.context().permissionTable,
                                           config::CommandRequest{.command = command,
                                                                  .windowLabel = record.label,
                                                                  .webviewLabel = record.label,
                                                                  .origin = origin});
    if (!resolved) return std::unexpected(std::move(resolved.error()));
  }
  const auto handler = commandHandlers().find(command);
  if (handler == commandHandlers().end()) {
    // Example: a permitted "plugin:app|foo" answers "Command plugin:app|foo is not available in
    // this program".
    return std::unexpected("Command " + command + " is not available in this program");
  }
  return handler->second(shell, args);
}

gboolean onCommand(WebKitUserContentManager* /*content*/, JSCValue* value,
                   WebKitScriptMessageReply* reply, gpointer data) {
  // The record comes from installCommandBridge, connected without a destroy notify, so it must
  // outlive the content manager's signal.
  auto& record = *static_cast<WindowRecord*>(data);
  char* text = jsc_value_to_json(value, 0);
  // No JSON text reads as JSON null, which answerCommand rejects as malformed.
  auto message = json::parse(text != nullptr ? text : "null");
  g_free(text);
  const Answer answer = message ? answerCommand(record, *message)
                                : Answer(std::unexpected("malformed command message"));
  if (!answer) {
    // This rejects the relay's postMessage promise; the relay passes the error's message on, and
    // the page's promise rejects with it.
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return TRUE;
  }
  // The answer goes back as JSON text rebuilt into a value in the sender's JavaScript context.
  JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer->dump().c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void addScript(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference, so ours is released at once.
  webkit_user_script_unref(script);
}

}  // namespace

void installCommandBridge(WebKitUserContentManager* content, WindowRecord& record) {
  // Registered in kBridgeWorld, the message handler is reachable from the relay but not from page
  // scripts.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::vaeltBridge",
                   G_CALLBACK(onCommand), &record);
  // The invoke script goes into the page's default world, so __VAELT__ sits on the page's window.
  addScript(content, kInvokeScript, nullptr);
  addScript(content, kRelayScript, kBridgeWorld);
}

}  // namespace vaelt::desktop
