#include "desktop/toolkit_messages.hpp"

#include <glib.h>

#include <chrono>
#include <mutex>
#include <string_view>

#include "lib/io/error_line.hpp"

namespace vaelt::desktop {
namespace {

// How long a fatal message may take to go out before the toolkit aborts.
constexpr std::chrono::milliseconds kFatalLinePatience{100};

// The toolkit sets some messages apart with line feeds around them, and ends
// printerr text in one; a failure line is one line without them.
std::string_view withoutLineFeeds(std::string_view text) {
  while (text.starts_with('\n')) text.remove_prefix(1);
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

const char* domainOf(const GLogField* fields, gsize count) {
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].length < 0) {
      return static_cast<const char*>(fields[i].value);
    }
  }
  return nullptr;
}

GLogWriterOutput writeLogMessage(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
  if (g_log_writer_default_would_drop(level, domainOf(fields, count))) {
    return G_LOG_WRITER_HANDLED;
  }
  gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
  io::writeErrorLine(withoutLineFeeds(text != nullptr ? text : ""));
  g_free(text);
  // The toolkit aborts after a fatal message: it must be out by then.
  if ((level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) io::finishErrorLines(kFatalLinePatience);
  return G_LOG_WRITER_HANDLED;
}

void writePrinterrText(const gchar* text) {
  io::writeErrorLine(withoutLineFeeds(text != nullptr ? text : ""));
}

}  // namespace

void routeToolkitMessages() noexcept {
  // The toolkit takes its log writer once in a process; a second one ends it.
  static std::once_flag routed;
  std::call_once(routed, [] {
    g_log_set_writer_func(&writeLogMessage, nullptr, nullptr);
    g_set_printerr_handler(&writePrinterrText);
  });
}

}  // namespace vaelt::desktop
