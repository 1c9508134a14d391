#include "lib/json/json.hpp"

#include <set>
#include <vector>

#include "lib/text/quote.hpp"

namespace vaelt::json {
namespace {

// Thrown from the parser's callback to stop at the first repeated key; caught
// in parse() and never seen outside this file.
struct DuplicateKey {
  std::string key;
};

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

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Value, Error> parse(std::string_view text) {
  std::vector<std::set<std::string, std::less<>>> keysSeen;
  const Value::parser_callback_t noteKeys = [&keysSeen](int, Value::parse_event_t event,
                                                        Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        keysSeen.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        keysSeen.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!keysSeen.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Value::parse(text, noteKeys);
  } catch (const DuplicateKey& duplicate) {
    return std::unexpected(duplicateField(duplicate.key));
  } catch (const nlohmann::json::parse_error& error) {
    const auto [line, column] = position(text, error.byte == 0 ? 0 : error.byte - 1);
    return std::unexpected(Error{syntaxMessage(error), line, column});
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(Error{error.what()});
  }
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
