// Parses a few thousand generated inputs with our parser (through url_tool)
// and with Node's built-in URL class, and compares href, origin and host, or
// failure. The inputs come from a fixed seed, so a run is repeatable: mutations
// of the conformance inputs, odd hosts, percent-escapes, international domains,
// IPv4 and IPv6 edge forms, and relative references against assorted bases.
// VAELT_URL_DIFFERENTIAL_SEED=<number> runs it on the inputs of another seed.
//
// Where the two differ for a reason that is understood (Node's URL predates a
// revision of the standard that the conformance data follows, or applies a
// rule only in part), the difference is counted under that reason, which is
// recognised by its cause, not by the inputs that happened to show it
// (kKnownDifferences); every other difference fails. Node and the conformance
// data are required: without them the test fails rather than compare less.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/url/idna.hpp"
#include "lib/url/seeded_random.hpp"
#include "lib/url/url.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::url {
namespace {

namespace fs = std::filesystem;

using Random = testing::SeededRandom;

std::string encoded(char32_t cp) {
  std::string out;
  utf8::append(out, cp);
  return out;
}

// Code points whose treatment both implementations share (both follow one
// mapping table revision for them): letters of several scripts, case and
// compatibility mappings, ignored and deviation characters, joiners after a
// virama, symbols, full-width forms and the ideographic full stop.
constexpr char32_t kDomainCodePoints[] = {
    0x00E9, 0x00DF, 0x03C2, 0x03B1, 0x0394, 0x0434, 0x0416,  0x4E2D,  0x65E5, 0x3042, 0x30AB,
    0xD55C, 0x0915, 0x094D, 0x200D, 0x200C, 0x0E01, 0x1F4A9, 0x2665,  0xFF21, 0xFF0E, 0x3002,
    0x00AD, 0x0301, 0x2260, 0x00A0, 0x2474, 0x2025, 0x216B,  0xFB01,  0x210C, 0x0130, 0x212A,
    0x00B5, 0x200B, 0x00C5, 0x0041, 0x2488, 0xFFFD, 0x0338,  0x1D400, 0x24B6, 0x3000, 0x2F00,
};
// Right-to-left letters, for labels written wholly in them.
constexpr char32_t kRtlCodePoints[] = {0x05D0, 0x05D1, 0x05E9, 0x0628, 0x0645, 0x0627, 0x06CC};

constexpr std::string_view kAsciiPieces[] = {
    "/", "\\", ":",   "@",   "?",   "#",   "%",  ".",   "[",   "]",      "-",  "_",
    "~", "!",  "$",   "&",   "'",   "(",   ")",  "*",   "+",   ",",      ";",  "=",
    " ", "<",  ">",   "\"",  "`",   "{",   "}",  "|",   "^",   "a",      "Z",  "0",
    "9", "x",  "%41", "%2e", "%2E", "%zz", "%4", "%00", "%ff", "%C3%A9", "..", "//",
};

constexpr std::string_view kSchemes[] = {"http", "https", "ws",  "wss",
                                         "ftp",  "file",  "foo", "HTTP"};

std::string randomUnicode(Random& random, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += encoded(random.pick(kDomainCodePoints));
  }
  return out;
}

std::string randomNumber(Random& random) {
  static constexpr std::uint64_t kEdges[] = {
      0, 1, 7, 8, 255, 256, 65535, 65536, 16777215, 16777216, 4294967295ull, 4294967296ull};
  const std::uint64_t value = random.chance(50) ? random.pick(kEdges) : random.below(300);
  switch (random.below(4)) {
    case 0: {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, random.chance(50) ? "0x%llx" : "0X%llX",
                    static_cast<unsigned long long>(value));
      return buffer;
    }
    case 1: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "0%llo", static_cast<unsigned long long>(value));
      return buffer;
    }
    case 2:
      return random.chance(20) ? "0x" : std::to_string(value) + (random.chance(10) ? "9" : "");
    default:
      return std::to_string(value);
  }
}

std::string randomLabel(Random& random) {
  static constexpr std::string_view kWords[] = {
      "example", "EXAMPLE", "a", "xn--", "xn--zca", "localhost", "com", "b-c", "-x", "x-", ""};
  switch (random.below(7)) {
    case 0:
      return std::string(random.pick(kWords));
    case 1:
      return randomNumber(random);
    case 2:
      return randomUnicode(random, 1 + random.below(4));
    case 3:
      return "a" + randomUnicode(random, 1 + random.below(3));
    case 4: {
      std::string rtl;
      for (std::size_t i = 0, n = 1 + random.below(4); i < n; ++i) {
        rtl += encoded(random.pick(kRtlCodePoints));
      }
      return rtl;
    }
    case 5: {
      static constexpr std::string_view kEscapes[] = {"%41", "%2e", "%C3%A9", "%zz",       "%00",
                                                      "%ff", "%25", "%5B",    "%E2%80%8D", "%20"};
      return "a" + std::string(random.pick(kEscapes)) + "b";
    }
    default:
      return std::string(random.pick(kWords)) + std::string(random.pick(kAsciiPieces));
  }
}

std::string randomHost(Random& random) {
  std::string host;
  for (std::size_t i = 0, n = 1 + random.below(4); i < n; ++i) {
    if (i > 0) host.push_back('.');
    host += randomLabel(random);
  }
  if (random.chance(15)) host.push_back('.');
  return host;
}

std::string randomIpv4(Random& random) {
  std::string host;
  for (std::size_t i = 0, n = 1 + random.below(5); i < n; ++i) {
    if (i > 0) host.push_back('.');
    if (!random.chance(5)) host += randomNumber(random);
  }
  if (random.chance(15)) host.push_back('.');
  return host;
}

std::string randomIpv6(Random& random) {
  static constexpr std::string_view kPieces[] = {"0",    "1",  "ffff", "FFFF", "0000", "00000",
                                                 "abcd", "10", "g",    "",     "1:2"};
  std::string inner;
  const std::size_t pieces = random.below(10);
  const std::size_t compressAt = random.chance(60) ? random.below(pieces + 1) : 99;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i == compressAt)
      inner += "::";
    else if (i > 0)
      inner.push_back(':');
    inner += random.pick(kPieces);
  }
  if (compressAt == pieces) inner += "::";
  if (random.chance(25))
    inner += (inner.empty() || inner.ends_with(':') ? "" : ":") + randomIpv4(random);
  return "[" + inner + "]" + (random.chance(5) ? "x" : "");
}

std::string randomTail(Random& random) {
  static constexpr std::string_view kSegments[] = {
      "a", "..", ".", "%2e", "%2E%2e", "b c", "C:", "C|", "~u", "%", "é", "x?y", "", "{}"};
  std::string tail;
  if (random.chance(30)) {
    static constexpr std::string_view kPorts[] = {"",      "0",     "80",          "443", "21",
                                                  "65535", "65536", "99999999999", "1a",  "08"};
    tail += ":" + std::string(random.pick(kPorts));
  }
  for (std::size_t i = 0, n = random.below(4); i < n; ++i) {
    tail += random.chance(85) ? "/" : "\\";
    tail += random.pick(kSegments);
  }
  if (random.chance(30))
    tail += "?q=" + std::string(random.pick(kAsciiPieces)) + randomUnicode(random, random.below(2));
  if (random.chance(30)) tail += "#f" + std::string(random.pick(kAsciiPieces));
  return tail;
}

std::string randomAbsolute(Random& random) {
  std::string url(random.pick(kSchemes));
  url += random.chance(90) ? "://" : (random.chance(50) ? ":" : ":/");
  if (random.chance(15)) url += random.chance(50) ? "user:pa ss@" : "@";
  switch (random.below(4)) {
    case 0:
      url += randomIpv4(random);
      break;
    case 1:
      url += randomIpv6(random);
      break;
    default:
      url += randomHost(random);
      break;
  }
  return url + randomTail(random);
}

struct Line {
  std::string input;
  std::string base;
};

Line randomRelative(Random& random) {
  static constexpr std::string_view kBases[] = {"http://example.org/foo/bar?q#f",
                                                "https://a:b@h:8/x/y/z",
                                                "file:///C:/a/b",
                                                "file://host/dir/",
                                                "foo://host/p/q",
                                                "sc:opaque",
                                                "about:blank",
                                                "http://[::1]/",
                                                "wss://a.b/c/",
                                                "non-special:/x/y"};
  static constexpr std::string_view kRelatives[] = {
      "",           "../x",       "./",     "..",       "//h/p",     "///x",
      "?q",         "#f",         "/abs",   "\\x",      "..\\..\\y", "C|/x",
      "/C:/x",      "file:x",     "http:x", "https:/x", "x:y",       "%2e%2E/z",
      "a/./b/../c", "//[::1]:99", "//@h",   "//u@",     "  ./a  ",   "\\\\server\\share"};
  Line line;
  line.base = random.pick(kBases);
  line.input = random.pick(kRelatives);
  if (random.chance(40)) line.input += randomTail(random);
  return line;
}

// One to three edits with the pieces above or a code point of the domain set.
std::string mutate(Random& random, std::string input) {
  for (std::size_t i = 0, n = 1 + random.below(3); i < n; ++i) {
    const std::size_t at = input.empty() ? 0 : random.below(input.size() + 1);
    // Edits land on code point boundaries.
    std::size_t position = std::min(at, input.size());
    while (position < input.size() &&
           (static_cast<unsigned char>(input[position]) & 0xC0) == 0x80) {
      ++position;
    }
    const std::string piece =
        random.chance(70) ? std::string(random.pick(kAsciiPieces)) : randomUnicode(random, 1);
    switch (random.below(3)) {
      case 0:
        input.insert(position, piece);
        break;
      case 1: {
        std::size_t end = position;
        if (end < input.size()) {
          ++end;
          while (end < input.size() && (static_cast<unsigned char>(input[end]) & 0xC0) == 0x80)
            ++end;
        }
        input.erase(position, end - position);
        break;
      }
      default:
        input.replace(position, std::min<std::size_t>(1, input.size() - position), piece);
        while (position + piece.size() < input.size() &&
               (static_cast<unsigned char>(input[position + piece.size()]) & 0xC0) == 0x80) {
          input.erase(position + piece.size(), 1);
        }
        break;
    }
  }
  return input;
}

// Tabs and line breaks would split a line of the exchange format; the parser
// drops them anyway, which the conformance cases cover.
bool fitsOnALine(const Line& line) {
  for (const std::string* text : {&line.input, &line.base}) {
    if (text->find_first_of("\t\n\r") != std::string::npos) return false;
    if (!utf8::decode(*text)) return false;
  }
  return true;
}

constexpr std::uint64_t kSeed = 20240611;

std::uint64_t seed() {
  const char* text = std::getenv("VAELT_URL_DIFFERENTIAL_SEED");
  if (text == nullptr || *text == '\0') return kSeed;
  std::uint64_t value = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc{} || end != view.data() + view.size()) {
    ADD_FAILURE() << "VAELT_URL_DIFFERENTIAL_SEED is no number: " << text;
    return kSeed;
  }
  return value;
}

// The conformance cases' inputs, each with two mutations of it, then inputs
// made from nothing.
std::vector<Line> generateLines(const nlohmann::json& cases, std::uint64_t seed) {
  Random random(seed);
  std::vector<Line> lines;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    Line line{c["input"], c["base"].is_string() ? c["base"].get<std::string>() : std::string()};
    lines.push_back(line);
    lines.push_back({mutate(random, line.input), line.base});
    lines.push_back({mutate(random, line.input), line.base});
  }
  for (int i = 0; i < 1500; ++i) lines.push_back({randomAbsolute(random), ""});
  for (int i = 0; i < 600; ++i) lines.push_back(randomRelative(random));
  for (int i = 0; i < 400; ++i) {
    lines.push_back({"https://" + randomHost(random) + "/", ""});
  }
  std::erase_if(lines, [](const Line& line) { return !fitsOnALine(line); });
  return lines;
}

std::vector<nlohmann::json> readJsonLines(const fs::path& path) {
  std::vector<nlohmann::json> results;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) results.push_back(nlohmann::json::parse(text));
  return results;
}

bool hasRightToLeftText(std::string_view text) {
  const auto decoded = utf8::decode(text);
  if (!decoded) return false;
  for (const char32_t cp : *decoded) {
    const auto direction = u_charDirection(static_cast<UChar32>(cp));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The labels of a host text.
std::vector<std::string_view> labels(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// What an "xn--" label decodes to when that is ASCII only: a label that
// current UTS #46 refuses (its ASCII would have been written as it is).
std::optional<std::string> asciiOnlyPunycode(std::string_view label) {
  if (label.size() < 4 || !std::ranges::equal(label.substr(0, 4), std::string_view("xn--"),
                                              [](char a, char b) { return (a | 0x20) == b; })) {
    return std::nullopt;
  }
  const auto decoded = idna::punycodeDecode(label.substr(4));
  if (!decoded || !std::ranges::all_of(*decoded, [](char32_t c) { return c < 0x80; })) {
    return std::nullopt;
  }
  return std::string(decoded->begin(), decoded->end());
}

struct Comparison {
  const Line& line;
  const nlohmann::json& ours;
  const nlohmann::json& node;

  bool oursFailed() const { return ours.contains("failure"); }
  bool nodeFailed() const { return node.contains("failure"); }
  bool bothParsed() const { return !oursFailed() && !nodeFailed(); }
  std::string oursHref() const { return ours["href"]; }
  std::string nodeHref() const { return node["href"]; }
};

// `input` parsed by ours against `base` (none when empty), as url_tool does.
std::optional<Url> parseOnBase(std::string_view input, const std::string& base) {
  if (base.empty()) {
    auto url = Url::parse(input);
    return url ? std::optional<Url>(*std::move(url)) : std::nullopt;
  }
  const auto parsedBase = Url::parse(base);
  if (!parsedBase) return std::nullopt;
  auto url = Url::parse(input, &*parsedBase);
  return url ? std::optional<Url>(*std::move(url)) : std::nullopt;
}

// Everything but the path is the same.
bool sameBesidesPath(const Comparison& c) {
  for (const char* field : {"protocol", "username", "password", "host", "search", "hash"}) {
    if (c.ours[field] != c.node[field]) return false;
  }
  return true;
}

// "." or ".." as a whole segment of a path, also percent-encoded.
bool hasDotSegment(const std::string& path) {
  std::string lower = path;
  std::ranges::transform(lower, lower.begin(),
                         [](char ch) { return static_cast<char>(std::tolower(ch)); });
  lower = replaceAll(std::move(lower), "%2e", ".");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = lower.find('/', start);
    const std::string_view segment = std::string_view(lower).substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// A difference that is understood: why it happens, and how to recognise it.
struct KnownDifference {
  const char* reason;
  bool (*matches)(const Comparison&);
};

constexpr KnownDifference kKnownDifferences[] = {
    {"an \"xn--\" label whose Punycode decodes to ASCII only is refused (current UTS #46, as the "
     "conformance data expects); Node follows older UTS #46 rules and accepts it",
     [](const Comparison& c) {
       if (!c.oursFailed() || c.nodeFailed()) return false;
       // The cause, not the shape of the input: Node's host holds such a
       // label, and with each such label written as what it decodes to, the
       // host is one that current UTS #46 accepts.
       const std::string hostname = c.node["hostname"];
       const auto parts = labels(hostname);
       std::string replaced;
       bool found = false;
       for (std::size_t i = 0; i < parts.size(); ++i) {
         if (i > 0) replaced.push_back('.');
         if (auto decoded = asciiOnlyPunycode(parts[i])) {
           found = true;
           replaced += *decoded;
         } else {
           replaced += parts[i];
         }
       }
       return found && idna::toAscii(replaced).has_value();
     }},
    {"an ASCII domain is kept as written (as the conformance data expects); Node also checks its "
     "Punycode labels",
     [](const Comparison& c) {
       if (c.oursFailed() || !c.nodeFailed()) return false;
       const std::string hostname = c.ours["hostname"];
       return hostname.find("xn--") != std::string::npos && !idna::toAscii(hostname);
     }},
    {"the Bidi rule applies to every label of a right-to-left domain; Node checks right-to-left "
     "labels only",
     [](const Comparison& c) {
       return c.oursFailed() && !c.nodeFailed() && hasRightToLeftText(c.line.input);
     }},
    {"'^' is in the path percent-encode set (as the conformance data expects); Node's URL predates "
     "it",
     [](const Comparison& c) {
       return c.bothParsed() && c.line.input.find('^') != std::string::npos && sameBesidesPath(c) &&
              replaceAll(c.ours["pathname"], "%5E", "^") == c.node["pathname"];
     }},
    {"a space that ends an opaque path before '?' or '#' is written %20 (as the conformance data "
     "expects); Node's URL predates that",
     [](const Comparison& c) {
       if (!c.bothParsed() || c.ours["host"] != "" || !sameBesidesPath(c)) return false;
       const std::string ours = c.ours["pathname"];
       const std::string node = c.node["pathname"];
       return node.ends_with(' ') && ours == node.substr(0, node.size() - 1) + "%20";
     }},
    {"dot segments are removed from every path; Node's URL leaves them in a path where a segment "
     "that only starts with '.' comes first",
     [](const Comparison& c) {
       if (!c.bothParsed() || !hasDotSegment(c.node["pathname"])) return false;
       // Node's own result, with its dot segments removed, is ours.
       const auto normalised = Url::parse(c.nodeHref());
       return normalised && normalised->href() == c.oursHref();
     }},
    {"in a file path, \"..\" removes a segment like \"x:21\" (a drive letter is exactly a letter "
     "and ':' or '|'); Node's URL keeps such a segment as if it were a drive letter",
     [](const Comparison& c) {
       if (!c.bothParsed() || c.ours["protocol"] != "file:" || !sameBesidesPath(c)) return false;
       const std::string node = c.node["pathname"];
       const std::size_t end = node.find('/', 1);
       if (!node.starts_with('/') || end == std::string::npos || end < 4) return false;
       const std::string kept = node.substr(1, end - 1);
       if (std::isalpha(static_cast<unsigned char>(kept[0])) == 0 ||
           (kept[1] != ':' && kept[1] != '|')) {
         return false;
       }
       // Node's reading, made with ours: the segment written as the drive
       // letter Node takes it for, parsed, and written back.
       const std::size_t at = c.line.input.find(kept);
       if (at == std::string::npos) return false;
       std::string asDriveLetter = c.line.input;
       asDriveLetter.replace(at, kept.size(), kept.substr(0, 2));
       const auto simulated = parseOnBase(asDriveLetter, c.line.base);
       if (!simulated) return false;
       const std::string path(simulated->pathname());
       const std::string drive = "/" + kept.substr(0, 1) + ":";
       return path.starts_with(drive) && "/" + kept + path.substr(drive.size()) == node;
     }},
    {"CheckJoiners judges a joiner (U+200C, U+200D) by the code point right before it, so a joiner "
     "after another joiner fails; Node's URL lets joiners follow one another after a virama",
     [](const Comparison& c) {
       if (!c.oursFailed() || c.nodeFailed()) return false;
       // With every joiner that follows a joiner removed, ours accepts it.
       const auto decoded = utf8::decode(c.line.input);
       if (!decoded) return false;
       const auto isJoiner = [](char32_t cp) { return cp == 0x200C || cp == 0x200D; };
       std::string thinned;
       bool removed = false;
       for (std::size_t i = 0; i < decoded->size(); ++i) {
         if (i > 0 && isJoiner((*decoded)[i]) && isJoiner((*decoded)[i - 1])) {
           removed = true;
           continue;
         }
         utf8::append(thinned, (*decoded)[i]);
       }
       return removed && parseOnBase(thinned, c.line.base).has_value();
     }},
    {"a relative reference against a cannot-be-a-base URL fails unless it starts with '#'; Node "
     "accepts one that holds a '#' anywhere",
     [](const Comparison& c) {
       const auto base = Url::parse(c.line.base);
       return c.oursFailed() && !c.nodeFailed() && base && base->hasOpaquePath() &&
              !c.line.input.starts_with('#') && c.line.input.find('#') != std::string::npos;
     }},
    {"\"..\" as the only segment of a path leaves one empty segment (\"x:/..\" is \"x:/\"); Node "
     "leaves none",
     [](const Comparison& c) {
       return c.bothParsed() && c.ours["pathname"] == "/" && c.node["pathname"] == "" &&
              c.ours["host"] == c.node["host"];
     }},
};

bool nodeAvailable() { return std::system("node --version > /dev/null 2>&1") == 0; }

struct Answers {
  std::vector<nlohmann::json> ours;
  std::vector<nlohmann::json> node;
};

// Both parsers' answers for every line, in order.
std::expected<Answers, std::string> parseWithBoth(const std::vector<Line>& lines) {
  const fs::path dir = fs::temp_directory_path() / ("vaelt-url-diff-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "input.tsv", std::ios::binary);
    for (const auto& line : lines) out << line.input << '\t' << line.base << '\n';
  }
  const std::string in = (dir / "input.tsv").string();
  const std::string tool =
      std::string(VAELT_URL_TOOL) + " < '" + in + "' > '" + (dir / "ours.jsonl").string() + "'";
  const std::string node = "node '" VAELT_SOURCE_DIR "/tests/lib/url/node_url.mjs' < '" + in +
                           "' > '" + (dir / "node.jsonl").string() + "'";
  const bool ran = std::system(tool.c_str()) == 0 && std::system(node.c_str()) == 0;
  Answers answers{.ours = readJsonLines(dir / "ours.jsonl"),
                  .node = readJsonLines(dir / "node.jsonl")};
  fs::remove_all(dir);
  if (!ran) return std::unexpected("failed: " + tool + "; " + node);
  if (answers.ours.size() != lines.size() || answers.node.size() != lines.size()) {
    return std::unexpected("an answer is missing");
  }
  return answers;
}

bool sameAnswer(const nlohmann::json& a, const nlohmann::json& b) {
  return a.contains("failure") == b.contains("failure") &&
         (a.contains("failure") ||
          (a["href"] == b["href"] && a["origin"] == b["origin"] && a["host"] == b["host"]));
}

// The known difference that explains why the answers differ, or none.
const KnownDifference* explanation(const Comparison& comparison) {
  const auto known = std::ranges::find_if(
      kKnownDifferences, [&](const KnownDifference& k) { return k.matches(comparison); });
  return known != std::end(kKnownDifferences) ? &*known : nullptr;
}

TEST(UrlDifferential, AgreesWithNodeOnGeneratedInputs) {
  ASSERT_TRUE(nodeAvailable()) << "node is not on PATH";
  const fs::path data = VAELT_SOURCE_DIR "/tests/lib/url/data/urltestdata.json";
  std::ifstream cases(data);
  ASSERT_TRUE(cases) << "missing test data: " << data;
  const auto lines = generateLines(nlohmann::json::parse(cases), seed());
  ASSERT_GT(lines.size(), 2000u);
  const auto answers = parseWithBoth(lines);
  ASSERT_TRUE(answers) << answers.error();

  std::map<std::string, int> explained;
  int unexplained = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& a = answers->ours[i];
    const auto& b = answers->node[i];
    if (sameAnswer(a, b)) continue;
    if (const KnownDifference* known = explanation(Comparison{lines[i], a, b})) {
      ++explained[known->reason];
    } else if (++unexplained <= 25) {
      ADD_FAILURE() << "input \"" << lines[i].input << "\" base \"" << lines[i].base
                    << "\"\n  ours: " << a.dump() << "\n  node: " << b.dump();
    }
  }
  EXPECT_EQ(unexplained, 0) << "of " << lines.size() << " inputs";
  for (const auto& [reason, count] : explained) {
    std::cout << "explained difference: " << reason << ": " << count << " of " << lines.size()
              << '\n';
  }
}

// Inputs that other seeds produce, one or more for each known difference:
// each must differ, and be explained by the reason that causes it.
TEST(UrlDifferential, ExplainsEachKnownDifferenceByItsCause) {
  ASSERT_TRUE(nodeAvailable()) << "node is not on PATH";
  struct Case {
    Line line;
    std::string_view reason;  // how the reason begins
  };
  const Case cases[] = {
      {{"https://aA\U0001D400.xn--zca-/", ""}, "an \"xn--\" label whose Punycode"},
      {{"wss://\u00B5.xn--zca-.example/", ""}, "an \"xn--\" label whose Punycode"},
      {{"https://aaa.xn--/", ""}, "an ASCII domain is kept as written"},
      {{"http://example.com/oo/.a/../..", ""}, "dot segments are removed"},
      {{"wss://h//.-x:.4294967295./..?q", ""}, "dot segments are removed"},
      {{"file:x:21/..#f{", "http://example.org/foo/bar?q#f"}, "in a file path"},
      {{"file:x:1a/../C|/b c#f ", "https://a:b@h:8/x/y/z"}, "in a file path"},
      {{"///x:0\\%2E%2e/C:/..#f*", "file://host/dir/"}, "in a file path"},
      {{"http://\u2260.\U0001D400\u094D\u200D\u200C", ""}, "CheckJoiners"},
      {{"htt:p://f:21/ b ? d # e ", "http://example.org/foo/bar"}, "a space that ends"},
      {{"non-special:opaque  #", ""}, "a space that ends"},
      {{"wss://joe:^@host/^", ""}, "'^' is in the path"},
  };
  std::vector<Line> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  const auto answers = parseWithBoth(lines);
  ASSERT_TRUE(answers) << answers.error();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("input \"" + lines[i].input + "\" base \"" + lines[i].base + "\"");
    const auto& a = answers->ours[i];
    const auto& b = answers->node[i];
    ASSERT_FALSE(sameAnswer(a, b)) << a.dump();
    const KnownDifference* known = explanation(Comparison{lines[i], a, b});
    ASSERT_NE(known, nullptr) << "ours: " << a.dump() << "\nnode: " << b.dump();
    EXPECT_TRUE(std::string_view(known->reason).starts_with(cases[i].reason)) << known->reason;
  }
}

}  // namespace
}  // namespace vaelt::url
