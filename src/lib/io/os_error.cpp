#include "lib/io/os_error.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace vaelt::io {
namespace {

bool isAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text`, written in `charset`, as UTF-8; nothing when it does not convert.
// One byte may stand for several characters (a ligature of TSCII becomes
// twelve bytes of UTF-8), so the output grows until everything fits.
std::optional<std::string> toUtf8(std::string_view text, const char* charset) {
  const iconv_t converter = ::iconv_open("UTF-8", charset);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  constexpr auto kFailed = static_cast<std::size_t>(-1);
  std::string converted(2 * text.size() + 16, '\0');
  std::size_t written = 0;
  // One call of iconv, again with more room for as long as the output runs
  // short.
  const auto convert = [&](char** in, std::size_t* inLeft) {
    for (;;) {
      char* out = converted.data() + written;
      std::size_t outLeft = converted.size() - written;
      const bool ok = ::iconv(converter, in, inLeft, &out, &outLeft) != kFailed;
      written = converted.size() - outLeft;
      if (ok || errno != E2BIG) return ok;
      converted.resize(2 * converted.size());
    }
  };
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  // Without input, a stateful charset writes the bytes that end its shift
  // state.
  const bool done = convert(&in, &inLeft) && convert(nullptr, nullptr);
  ::iconv_close(converter);
  if (!done) return std::nullopt;
  converted.resize(written);
  return converted;
}

// The system's own English message, which is ASCII.
std::string englishMessage(int code) {
  static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  if (plain == locale_t{}) return "OS Error " + std::to_string(code);
  return ::strerror_l(code, plain);
}

// The message for `code` in the user's language, as UTF-8. The system words
// it in the character set of the caller's locale, which need not be UTF-8
// (ja_JP.EUC-JP, say); such a message is converted, and one that does not
// convert gives way to the English message.
std::string systemMessage(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  std::string message = ::strerror_r(code, buffer, sizeof buffer);
  if (isAscii(message)) return message;
  const char* charset = ::nl_langinfo(CODESET);
  if (std::strcmp(charset, "UTF-8") == 0) return message;
  if (auto converted = toUtf8(message, charset)) return *std::move(converted);
  return englishMessage(code);
}

}  // namespace

std::string osErrorMessage(int code) {
  std::string message = systemMessage(code);
  const auto end = message.find_last_not_of(" \t\n\f\r");
  message.erase(end == std::string::npos ? 0 : end + 1);
  return message;
}

Error Error::fromErrno(int code) { return Error(code, osErrorMessage(code)); }

std::unexpected<Error> osFailure(int code) { return std::unexpected(Error::fromErrno(code)); }

Error Error::withMessage(std::string message) { return Error(std::nullopt, std::move(message)); }

Error Error::atPath(std::string path) && {
  path_ = std::move(path);
  return std::move(*this);
}

std::string Error::text() const {
  std::string text = message_;
  if (code_) text += " (os error " + std::to_string(*code_) + ")";
  if (path_) {
    text += " at path \"";
    for (const char c : *path_) {
      if (c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace vaelt::io
