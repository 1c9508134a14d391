#include "shell/page_script.hpp"

#include <cstddef>

namespace vaelt::embedded {
extern const std::string_view linkInterceptionScriptSource;
}

namespace vaelt::shell {
namespace {

void appendControlEscape(std::string& out, unsigned char c) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  out += "\\u00";
  out += kHexDigits[static_cast<std::size_t>(c >> 4U)];
  out += kHexDigits[static_cast<std::size_t>(c & 0x0FU)];
}

// Every non-overlapping occurrence of `from`, scanning left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string jsonStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (const auto c = static_cast<unsigned char>(ch); c < 0x20U) {
          appendControlEscape(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string_view linkInterceptionScript() { return embedded::linkInterceptionScriptSource; }

std::string installableLinkInterceptionScript(std::string_view baseHost) {
  return replaceAll(linkInterceptionScript(), kBaseHostPlaceholder, jsonStringLiteral(baseHost));
}

}  // namespace vaelt::shell
