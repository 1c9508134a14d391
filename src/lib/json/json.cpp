#include "lib/json/json.hpp"

#include <set>
#include <vector>

#include "lib/text/quote.hpp"

namespace vaelt::json {
namespace {

// Line and column (both from 1) of the byte at `offset`, counting columns in
// characters so a message points where an editor would.
std::pair<std::size_t, std::size_t> position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// The parser's own explanation, without its category prefix and position.
std::string syntaxMessage(const nlohmann::json::parse_error& error) {
  std::string message = error.what();
  if (const auto at = message.find(": "); at != std::string::npos) message.erase(0, at + 2);
  if (message.starts_with("syntax error while parsing value - ")) {
    message.erase(0, std::string_view("syntax error while parsing value - ").size());
  }
  return message;
}

// A field or variant name in a message, between backticks as it is.
std::string quoted(std::string_view name) { return text::quoted(name, '`', text::Escapes::None); }

// Thrown from the parser's callback to stop at the first repeated key; caught
// in parseNotingKeys() and never seen outside this file.
struct RepeatedKey {
  std::string key;
};

// Follows the parser's events to know, for each object, the keys it holds so
// far and, with kPlaces, its place. `onDuplicate` is told of every repeated
// key.
template <bool kPlaces, class OnDuplicate>
std::expected<Value, Error> parseNotingKeys(std::string_view text, OnDuplicate onDuplicate) {
  struct Frame {
    bool isObject = false;
    std::string pointer;
    std::set<std::string, std::less<>> keys;
    std::string lastKey;    // objects: the key whose value is being read
    std::size_t index = 0;  // arrays: the element being read
  };
  std::vector<Frame> frames;
  const auto childPointer = [&frames]() -> std::string {
    if (!kPlaces || frames.empty()) return {};
    const Frame& parent = frames.back();
    return parent.pointer + "/" +
           (parent.isObject ? pointerToken(parent.lastKey) : std::to_string(parent.index));
  };
  const auto elementDone = [&frames] {
    if (!frames.empty() && !frames.back().isObject) ++frames.back().index;
  };
  const Value::parser_callback_t noteKeys = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
      case Value::parse_event_t::array_start:
        frames.push_back(Frame{.isObject = event == Value::parse_event_t::object_start,
                               .pointer = childPointer(),
                               .keys = {},
                               .lastKey = {},
                               .index = 0});
        break;
      case Value::parse_event_t::object_end:
      case Value::parse_event_t::array_end:
        frames.pop_back();
        elementDone();
        break;
      case Value::parse_event_t::key: {
        Frame& object = frames.back();
        object.lastKey = parsed.get<std::string>();
        if (!object.keys.insert(object.lastKey).second) onDuplicate(object.pointer, object.lastKey);
        break;
      }
      case Value::parse_event_t::value:
        elementDone();
        break;
    }
    return true;
  };
  try {
    return Value::parse(text, noteKeys);
  } catch (const RepeatedKey& duplicate) {
    return std::unexpected(duplicateField(duplicate.key));
  } catch (const nlohmann::json::parse_error& error) {
    const auto [line, column] = position(text, error.byte == 0 ? 0 : error.byte - 1);
    return std::unexpected(Error{syntaxMessage(error), line, column});
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(Error{error.what()});
  }
}

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Value, Error> parse(std::string_view text) {
  return parseNotingKeys<false>(
      text, [](const std::string&, const std::string& key) { throw RepeatedKey{key}; });
}

std::expected<Document, Error> parseRecordingDuplicates(std::string_view text) {
  std::vector<DuplicateKey> duplicates;
  auto value =
      parseNotingKeys<true>(text, [&duplicates](const std::string& object, const std::string& key) {
        duplicates.push_back(DuplicateKey{.object = object, .key = key});
      });
  if (!value) return std::unexpected(std::move(value.error()));
  return Document{.value = std::move(*value), .duplicates = std::move(duplicates)};
}

std::string pointerToken(std::string_view key) {
  std::string token;
  for (const char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

std::string describe(const Value& found) {
  switch (found.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer `" + found.dump() + "`";
    case Value::value_t::number_float:
      return "floating point `" + found.dump() + "`";
    case Value::value_t::string:
      return "string " + found.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  return "unknown value";
}

Error missingField(std::string_view name) { return {"missing field " + quoted(name)}; }

Error duplicateField(std::string_view name) { return {"duplicate field " + quoted(name)}; }

Error unknownField(std::string_view name, std::string_view expected) {
  return {"unknown field " + quoted(name) + ", expected " + std::string(expected)};
}

Error unknownVariant(std::string_view name, std::string_view expected) {
  return {"unknown variant " + quoted(name) + ", expected " + std::string(expected)};
}

Error invalidType(const Value& found, std::string_view expected) {
  return {"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalidValue(const Value& found, std::string_view expected) {
  return {"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalidLength(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

std::expected<const Value*, Error> field(const Value& object, std::string_view name,
                                         std::initializer_list<std::string_view> aliases) {
  const Value* found = nullptr;
  const auto take = [&](std::string_view key) -> bool {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (found != nullptr) return false;
    found = &*it;
    return true;
  };
  if (!take(name)) return std::unexpected(duplicateField(name));
  for (const auto alias : aliases) {
    if (!take(alias)) return std::unexpected(duplicateField(name));
  }
  return found;
}

}  // namespace vaelt::json
