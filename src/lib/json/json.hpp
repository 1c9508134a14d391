// Reading JSON documents into values, and the messages a reader gives when a
// value does not map onto the record it should fill.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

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

// Parses a whole document. A key given twice in one object is an error
// ("duplicate field `key`"), at any depth: a later value must never silently
// replace an earlier one.
std::expected<Value, Error> parse(std::string_view text);

// A key met again in one object: the object's place as a JSON Pointer
// (RFC 6901; "" for the document itself) and the key.
struct DuplicateKey {
  std::string object;
  std::string key;

  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

struct Document {
  Value value;                           // where a key repeats, its last value
  std::vector<DuplicateKey> duplicates;  // in the order met
};

// Parses like parse(), but a repeated key is recorded instead of refused,
// for a reader that must report the repetition as a fault of the record it
// maps (naming the field) rather than as text that is not JSON.
std::expected<Document, Error> parseRecordingDuplicates(std::string_view text);

// `key` as one reference token of a JSON Pointer ("~" as "~0", "/" as "~1").
std::string pointerToken(std::string_view key);

// The {found} part of a type or value message: what kind of value was met.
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
