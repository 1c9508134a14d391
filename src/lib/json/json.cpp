#include "lib/json/json.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "lib/text/quote.hpp"
#include "lib/url/credentials.hpp"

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

// The library's parser driven as a stream: every part goes on to the
// receiver at once, so nothing of the document is kept here but the depth.
class Stream {
 public:
  Stream(std::string_view text, Events& events) : text_(text), events_(events) {}

  bool null() { return events_.scalar(Value(nullptr)); }
  bool boolean(bool value) { return events_.scalar(Value(value)); }
  bool number_integer(Value::number_integer_t value) { return events_.scalar(Value(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return events_.scalar(Value(value)); }
  bool number_float(Value::number_float_t value, const Value::string_t& /*text*/) {
    return events_.scalar(Value(value));
  }
  // The parser builds the next token in a buffer of its own and never reads
  // this one again, so the text moves instead of being copied.
  bool string(Value::string_t& value) { return events_.scalar(Value(std::move(value))); }
  bool binary(Value::binary_t& /*value*/) { return false; }  // not in JSON text
  bool start_object(std::size_t /*elements*/) { return deeper() && events_.beginObject(); }
  bool key(Value::string_t& key) { return events_.key(key); }
  bool end_object() {
    --depth_;
    return events_.endObject();
  }
  bool start_array(std::size_t /*elements*/) { return deeper() && events_.beginArray(); }
  bool end_array() {
    --depth_;
    return events_.endArray();
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
      const auto [line, column] = position(text_, syntax->byte == 0 ? 0 : syntax->byte - 1);
      fault_ = Error{syntaxMessage(*syntax), line, column};
    } else {
      fault_ = Error{error.what()};  // a number too large for a double
    }
    return false;
  }

  Error fault() && { return std::move(fault_).value_or(Error{}); }

 private:
  bool deeper() {
    if (++depth_ <= kMaxDepth) return true;
    fault_ = Error{"nesting deeper than " + std::to_string(kMaxDepth) + " levels"};
    return false;
  }

  std::string_view text_;
  Events& events_;
  std::size_t depth_ = 0;
  std::optional<Error> fault_;
};

// Builds the value of a document, refusing a key that an object already
// holds. Only the innermost open container grows, so the pointers to the
// outer ones stay valid.
class Builder final : public Events {
 public:
  bool scalar(Value&& value) override {
    place(std::move(value));
    return true;
  }
  bool beginObject() override {
    open_.push_back(place(Value::object()));
    return true;
  }
  bool key(std::string_view key) override {
    auto& members = open_.back()->get_ref<Value::object_t&>();
    const auto [member, added] = members.try_emplace(std::string(key));
    if (!added) {
      repeated_ = std::string(key);
      return false;
    }
    slot_ = &member->second;
    return true;
  }
  bool endObject() override {
    open_.pop_back();
    return true;
  }
  bool beginArray() override {
    open_.push_back(place(Value::array()));
    return true;
  }
  bool endArray() override {
    open_.pop_back();
    return true;
  }

  Value take() && { return std::move(root_); }
  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  Value* place(Value&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Value::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  Value root_;
  std::vector<Value*> open_;
  Value* slot_ = nullptr;  // the member whose key came last
  std::optional<std::string> repeated_;
};

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<void, Error> read(std::string_view text, Events& events) {
  Stream stream(text, events);
  if (!Value::sax_parse(text, &stream)) return std::unexpected(std::move(stream).fault());
  // The library's lexer takes a NUL byte for the end of the text, as if it
  // read a C string. JSON has no NUL outside its strings, and one inside a
  // string fails above; so a NUL here is where the reader stopped, with the
  // document already whole before it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto [line, column] = position(text, nul);
    return std::unexpected(Error{"trailing characters", line, column});
  }
  return {};
}

std::expected<Value, Error> parse(std::string_view text) {
  Builder builder;
  if (auto read = json::read(text, builder); !read) {
    if (builder.repeated()) return std::unexpected(duplicateField(*builder.repeated()));
    return std::unexpected(std::move(read.error()));
  }
  return std::move(builder).take();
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
      // A text that names a URL is shown without the URL's credentials.
      return "string " + Value(url::withoutCredentials(found.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, Value::error_handler_t::replace);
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
