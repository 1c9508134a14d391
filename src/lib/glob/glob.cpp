#include "lib/glob/glob.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "lib/utf8/utf8.hpp"

namespace vaelt::glob {
namespace {

// Bytes of a text that is not UTF-8 decode to values above the Unicode range,
// one per byte, so they never equal a pattern's literal or fall inside a set,
// yet "?", "*" and an excluding set still count them as one character.
constexpr char32_t kUndecodable = 0x110000;

std::vector<char32_t> decodeLenient(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const auto decoded = utf8::decodeOne(text, at)) {
      out.push_back(decoded->character);
      at += decoded->length;
    } else {
      out.push_back(kUndecodable + static_cast<std::uint8_t>(text[at]));
      ++at;
    }
  }
  return out;
}

bool inRanges(const std::vector<CharRange>& ranges, char32_t c) {
  for (const CharRange& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

bool isSequence(const Token& token) {
  return std::holds_alternative<AnySequence>(token) ||
         std::holds_alternative<AnyRecursiveSequence>(token);
}

// Whether a token that stands for exactly one character accepts `c`.
bool acceptsOne(const Token& token, char32_t c) {
  if (const auto* literal = std::get_if<Literal>(&token)) return literal->character == c;
  if (std::holds_alternative<AnyChar>(token)) return true;
  if (const auto* within = std::get_if<AnyWithin>(&token)) return inRanges(within->ranges, c);
  if (const auto* except = std::get_if<AnyExcept>(&token)) return !inRanges(except->ranges, c);
  return false;
}

// Reads the members of a set whose opening "[" or "[!" has been consumed;
// `at` ends past the closing "]".
std::expected<std::vector<CharRange>, Error> readSet(const std::vector<char32_t>& chars,
                                                     std::size_t& at, std::size_t open) {
  std::vector<CharRange> ranges;
  bool first = true;
  while (at < chars.size()) {
    const char32_t c = chars[at];
    if (c == U']' && !first) {
      ++at;
      return ranges;
    }
    first = false;
    if (at + 2 < chars.size() && chars[at + 1] == U'-' && chars[at + 2] != U']') {
      const char32_t last = chars[at + 2];
      if (last < c) return std::unexpected(Error{at, "range ends before it starts"});
      ranges.push_back({c, last});
      at += 3;
    } else {
      ranges.push_back({c, c});
      ++at;
    }
  }
  return std::unexpected(Error{open, "character set has no closing `]`"});
}

}  // namespace

std::string Error::text() const { return message + " at character " + std::to_string(position); }

std::expected<Pattern, Error> Pattern::compile(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decodeOne(text, at);
    if (!decoded) return std::unexpected(Error{chars.size(), "pattern is not UTF-8"});
    chars.push_back(decoded->character);
    at += decoded->length;
  }

  Pattern pattern;
  pattern.source_ = std::string(text);
  for (std::size_t at = 0; at < chars.size();) {
    const char32_t c = chars[at];
    if (c == U'*') {
      std::size_t run = 0;
      while (at + run < chars.size() && chars[at + run] == U'*') ++run;
      if (run > 2) return std::unexpected(Error{at, "wildcards are `*` or `**`, not a longer run"});
      if (run == 2) {
        pattern.tokens_.emplace_back(AnyRecursiveSequence{});
      } else {
        pattern.tokens_.emplace_back(AnySequence{});
      }
      at += run;
    } else if (c == U'?') {
      pattern.tokens_.emplace_back(AnyChar{});
      ++at;
    } else if (c == U'[') {
      const std::size_t open = at;
      const bool excluding = at + 1 < chars.size() && chars[at + 1] == U'!';
      at += excluding ? 2 : 1;
      auto ranges = readSet(chars, at, open);
      if (!ranges) return std::unexpected(std::move(ranges.error()));
      if (excluding) {
        pattern.tokens_.emplace_back(AnyExcept{std::move(*ranges)});
      } else {
        pattern.tokens_.emplace_back(AnyWithin{std::move(*ranges)});
      }
    } else {
      pattern.tokens_.emplace_back(Literal{c});
      ++at;
    }
  }
  for (const Token& token : pattern.tokens_) {
    pattern.recursive_ = pattern.recursive_ || std::holds_alternative<AnyRecursiveSequence>(token);
    pattern.wildcard_ = pattern.wildcard_ || !std::holds_alternative<Literal>(token);
  }
  return pattern;
}

bool Pattern::matches(std::string_view text) const {
  // Literal characters only: the pattern equals its source text, and UTF-8
  // spells each character one way, so comparing bytes decides.
  if (!wildcard_) return text == source_;

  const std::vector<char32_t> chars = decodeLenient(text);
  // Both wildcards stand for any run of characters, so one resume point (the
  // latest wildcard and where its run ended) is enough: a later wildcard can
  // absorb whatever an earlier one would have.
  std::size_t token = 0;
  std::size_t at = 0;
  std::optional<std::pair<std::size_t, std::size_t>> resume;
  while (at < chars.size()) {
    if (token < tokens_.size()) {
      if (isSequence(tokens_[token])) {
        resume = {token, at};
        ++token;
        continue;
      }
      if (acceptsOne(tokens_[token], chars[at])) {
        ++token;
        ++at;
        continue;
      }
    }
    if (!resume) return false;
    token = resume->first + 1;
    at = ++resume->second;
  }
  while (token < tokens_.size() && isSequence(tokens_[token])) ++token;
  return token == tokens_.size();
}

}  // namespace vaelt::glob
