/*
 * Builds the page script to install by taking the embedded script text and replacing its host
 * placeholder with the base host, quoted as a JSON string literal.
 */
#include "shell/page_script.hpp"

#include <cstddef>

#include "lib/text/quote.hpp"

namespace vaelt::embedded {
extern const std::string_view linkInterceptionScriptSource;
}

namespace vaelt::shell {
namespace {

// Every non-overlapping occurrence of `from`, scanning left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The search resumes just past each replaced occurrence, so occurrences never overlap. For
  // example, replacing "aa" in "aaa" makes one replacement and keeps the final "a".
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  // This copies the tail after the last match, or the whole text when there was no match.
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string jsonStringLiteral(std::string_view value) {
  return text::quoted(value, '"', text::Escapes::Json);
}

std::string_view linkInterceptionScript() { return embedded::linkInterceptionScriptSource; }

std::string installableLinkInterceptionScript(std::string_view baseHost) {
  // Quoting the host keeps it a JavaScript string literal, so the host's characters cannot end it
  // early.
  return replaceAll(linkInterceptionScript(), kBaseHostPlaceholder, jsonStringLiteral(baseHost));
}

}  // namespace vaelt::shell
