// Reading JSON documents into values, and the messages a reader gives when a
// value does not map onto the record it should fill.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vaelt::json {

// Objects keep their keys sorted in byte order, one value per key.
using Value = nlohmann::json;

struct Error {
  std::string message;
  std::size_t line = 0;  // 0 when no position is known
  std::size_t column = 0;

  // The message alone when no position is known, else
  // "{message} at line {line} column {column}".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// Documents nest arrays and objects at most this deep; a deeper one is not
// JSON this reader takes: past it, reading would cost memory (and, in
// whoever walks the value recursively, stack) for nothing a real document
// needs.
inline constexpr std::size_t kMaxDepth = 128;

// A document's parts in the order of its text, as read() meets them. Each
// returns false to stop the reading. Reading costs time linear in the text
// and memory only for what the receiver keeps.
class Events {
 public:
  virtual ~Events() = default;
  // A null, boolean, number or string.
  virtual bool scalar(Value&& value) = 0;
  virtual bool beginObject() = 0;
  // A key of the innermost open object; its value comes next. The view lasts
  // for the call only.
  virtual bool key(std::string_view key) = 0;
  virtual bool endObject() = 0;
  virtual bool beginArray() = 0;
  virtual bool endArray() = 0;
};

// Reads `text`, which must be one whole document to its last byte (a NUL
// included), telling `events` its parts.
// Fails with the syntax error and its place, or when the text nests deeper
// than kMaxDepth; when an event stops the reading, with an Error whose
// message is empty (the receiver knows why it stopped).
std::expected<void, Error> read(std::string_view text, Events& events);

// Parses a whole document. A key given twice in one object is an error
// ("duplicate field `key`"), at any depth: a later value must never silently
// replace an earlier one.
std::expected<Value, Error> parse(std::string_view text);

// The {found} part of a type or value message: what kind of value was met.
// A string is quoted, a URL in it without its user name and password.
std::string describe(const Value& found);

Error missingField(std::string_view name);
Error duplicateField(std::string_view name);
Error unknownField(std::string_view name, std::string_view expected);
Error unknownVariant(std::string_view name, std::string_view expected);
Error invalidType(const Value& found, std::string_view expected);
Error invalidValue(const Value& found, std::string_view expected);
Error invalidLength(std::size_t length, std::string_view expected);

// Looks up a field of `object` that may be written under `name` or any of
// `aliases`. Absent: nullptr. Present under more than one of them: the
// duplicate-field error for `name`.
std::expected<const Value*, Error> field(const Value& object, std::string_view name,
                                         std::initializer_list<std::string_view> aliases = {});

}  // namespace vaelt::json
