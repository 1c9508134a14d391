#include "lib/url/url.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <limits>

#include "lib/url/host.hpp"
#include "lib/url/percent_encoding.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::url {
namespace {

constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> defaultPort;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* findSpecial(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool isAsciiAlpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
char asciiLower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

// A Windows drive letter: an ASCII letter followed by ':' or '|'; the
// normalised form has ':'.
bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) {
  return isWindowsDriveLetter(s) && s[1] == ':';
}

// Whether `rest` starts with a Windows drive letter that is the whole first
// path segment.
bool startsWithWindowsDriveLetter(std::string_view rest) {
  if (rest.size() < 2 || !isWindowsDriveLetter(rest.substr(0, 2))) return false;
  if (rest.size() == 2) return true;
  const char third = rest[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool isSingleDot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool isDoubleDot(std::string_view s) {
  const auto dot = [](std::string_view part) {
    return part == "." || part == "%2e" || part == "%2E";
  };
  if (s == "..") return true;
  if (s.size() == 4)
    return (dot(s.substr(0, 1)) && dot(s.substr(1))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

bool isC0ControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool isTabOrNewline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Strips leading and trailing C0 controls and spaces, removes tabs and
// newlines, and repairs invalid UTF-8, copying into `scratch` only when needed.
std::string_view prepareInput(std::string_view input, std::string& scratch) {
  while (!input.empty() && isC0ControlOrSpace(input.front())) input.remove_prefix(1);
  while (!input.empty() && isC0ControlOrSpace(input.back())) input.remove_suffix(1);
  bool hasTabOrNewline = false;
  bool hasNonAscii = false;
  for (const char c : input) {
    hasTabOrNewline = hasTabOrNewline || isTabOrNewline(c);
    hasNonAscii = hasNonAscii || static_cast<unsigned char>(c) >= 0x80;
  }
  if (!hasTabOrNewline && !hasNonAscii) return input;
  std::string cleaned;
  if (hasTabOrNewline) {
    cleaned.reserve(input.size());
    for (const char c : input) {
      if (!isTabOrNewline(c)) cleaned.push_back(c);
    }
    input = cleaned;
  }
  if (hasNonAscii && !utf8::decode(input)) {
    scratch = utf8::repair(input);
  } else if (hasTabOrNewline) {
    scratch = std::move(cleaned);
  } else {
    return input;
  }
  return scratch;
}

// Appends `input` from `from` up to the first byte that `stop` accepts (or the
// end), percent-encoding the bytes in `set`; returns where it stopped. Runs of
// bytes that need no encoding are copied whole.
template <typename Stop>
std::ptrdiff_t appendEncodedUntil(std::string& out, std::string_view input, std::ptrdiff_t from,
                                  const EncodeSet& set, Stop stop) {
  auto i = static_cast<std::size_t>(from);
  std::size_t run = i;
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (stop(c)) break;
    if (set.contains(c)) {
      out.append(input.substr(run, i - run));
      appendEncoded(out, c, set);
      run = i + 1;
    }
  }
  out.append(input.substr(run, i - run));
  return static_cast<std::ptrdiff_t>(i);
}

std::uint64_t nextOpaqueId() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

void appendQuoted(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string_view hostKindName(HostKind kind) {
  switch (kind) {
    case HostKind::None:
      return "none";
    case HostKind::Domain:
      return "domain";
    case HostKind::Ipv4:
      return "ipv4";
    case HostKind::Ipv6:
      return "ipv6";
    case HostKind::Opaque:
      return "opaque";
    case HostKind::Empty:
      return "empty";
  }
  return "none";
}

}  // namespace

// The URL record while the basic URL parser (URL Standard, section 4.4) runs.
// The path is kept serialised: every segment preceded by '/'.
class Builder {
 public:
  std::expected<Url, ParseError> parse(std::string_view rawInput, const Url* base);

 private:
  enum class State : std::uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  void reset();
  void setScheme(std::string_view scheme);
  void copyAuthorityFrom(const Url& base);
  void copyPathFrom(const Url& base);
  void copyQueryFrom(const Url& base);
  std::optional<State> continueFromBase(const Url& base, int c);
  std::optional<State> queryOrFragmentAt(int c);
  void shortenPath();
  std::expected<void, ParseError> parseHostInto(std::string_view text);
  bool isFile() const { return scheme_ == "file"; }
  std::expected<Url, ParseError> finish() const;

  std::string scratch_;
  std::string scheme_;
  const SpecialScheme* special_ = nullptr;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind hostKind_ = HostKind::None;
  std::uint32_t port_ = UINT32_MAX;
  std::string path_;
  bool opaquePath_ = false;
  std::string query_;
  bool hasQuery_ = false;
  std::string fragment_;
  bool hasFragment_ = false;
};

void Builder::reset() {
  scratch_.clear();
  scheme_.clear();
  special_ = nullptr;
  username_.clear();
  password_.clear();
  host_.clear();
  hostKind_ = HostKind::None;
  port_ = UINT32_MAX;
  path_.clear();
  opaquePath_ = false;
  query_.clear();
  hasQuery_ = false;
  fragment_.clear();
  hasFragment_ = false;
}

void Builder::setScheme(std::string_view scheme) {
  scheme_.assign(scheme);
  special_ = findSpecial(scheme_);
}

void Builder::copyAuthorityFrom(const Url& base) {
  username_.assign(base.username());
  password_.assign(base.password());
  host_.assign(base.hostname());
  hostKind_ = base.hostKind();
  port_ = base.port() ? *base.port() : UINT32_MAX;
}

void Builder::copyPathFrom(const Url& base) {
  path_.assign(base.pathname());
  opaquePath_ = base.hasOpaquePath();
}

void Builder::copyQueryFrom(const Url& base) {
  const auto query = base.query();
  hasQuery_ = query.has_value();
  query_.assign(query.value_or(""));
}

// Takes the base's authority, path and query; a query or fragment in the input
// replaces what follows, anything else continues the path (the next state, or
// none when the input ends here).
std::optional<Builder::State> Builder::continueFromBase(const Url& base, int c) {
  copyAuthorityFrom(base);
  copyPathFrom(base);
  copyQueryFrom(base);
  if (c == kEof) return std::nullopt;
  if (c != '#') query_.clear();
  if (const auto next = queryOrFragmentAt(c)) return next;
  hasQuery_ = false;
  return State::Path;
}

// A '?' starts the query, a '#' the fragment.
std::optional<Builder::State> Builder::queryOrFragmentAt(int c) {
  if (c == '?') {
    hasQuery_ = true;
    return State::Query;
  }
  if (c == '#') {
    hasFragment_ = true;
    return State::Fragment;
  }
  return std::nullopt;
}

void Builder::shortenPath() {
  if (isFile() && path_.size() == 3 &&
      isNormalizedWindowsDriveLetter(std::string_view(path_).substr(1))) {
    return;
  }
  const auto slash = path_.rfind('/');
  if (slash != std::string::npos) path_.resize(slash);
}

std::expected<void, ParseError> Builder::parseHostInto(std::string_view text) {
  host_.clear();
  const auto kind = appendHost(text, special_ != nullptr, host_);
  if (!kind) return std::unexpected(kind.error());
  hostKind_ = *kind;
  return {};
}

std::expected<Url, ParseError> Builder::parse(std::string_view rawInput, const Url* base) {
  reset();
  // Offsets into the serialisation are 32-bit.
  if (rawInput.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ParseError::Overflow);
  }
  const std::string_view input = prepareInput(rawInput, scratch_);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  const auto rest = [&](std::ptrdiff_t i) { return input.substr(static_cast<std::size_t>(i)); };

  State state = State::SchemeStart;
  bool segmentOpen = false;      // the path state has begun a segment not yet ended
  std::size_t segmentStart = 0;  // the '/' that begins it
  std::ptrdiff_t p = 0;
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (isAsciiAlpha(c)) {
          scheme_.push_back(asciiLower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
          scheme_.push_back(asciiLower(c));
        } else if (c == ':') {
          special_ = findSpecial(scheme_);
          if (isFile()) {
            state = State::File;
          } else if (special_ != nullptr && base != nullptr && base->scheme() == scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special_ != nullptr) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            opaquePath_ = true;
            state = State::OpaquePath;
          }
        } else {
          scheme_.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return std::unexpected(ParseError::RelativeUrlWithoutBase);
        if (base->hasOpaquePath()) {
          if (c != '#') return std::unexpected(ParseError::RelativeUrlWithCannotBeABaseBase);
          setScheme(base->scheme());
          copyPathFrom(*base);
          copyQueryFrom(*base);
          hasFragment_ = true;
          state = State::Fragment;
        } else {
          state = base->scheme() == "file" ? State::File : State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        setScheme(base->scheme());
        if (c == '/' || (special_ != nullptr && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          if (const auto next = continueFromBase(*base, c)) {
            state = *next;
            if (state == State::Path) {
              shortenPath();
              --p;
            }
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ != nullptr && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copyAuthorityFrom(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        // The authority runs to the first path, query or fragment delimiter;
        // the last '@' in it ends the credentials.
        std::ptrdiff_t end = p;
        std::ptrdiff_t lastAt = -1;
        for (;; ++end) {
          const int d = at(end);
          if (d == kEof || d == '/' || d == '?' || d == '#' || (special_ != nullptr && d == '\\'))
            break;
          if (d == '@') lastAt = end;
        }
        if (lastAt >= 0) {
          if (lastAt + 1 == end) return std::unexpected(ParseError::EmptyHost);
          const std::string_view credentials =
              input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(lastAt - p));
          const auto colon = credentials.find(':');
          appendEncoded(username_, credentials.substr(0, colon), kUserinfoSet);
          if (colon != std::string_view::npos) {
            appendEncoded(password_, credentials.substr(colon + 1), kUserinfoSet);
          }
          p = lastAt;
        } else {
          --p;
        }
        state = State::Host;
        break;
      }

      case State::Host: {
        std::ptrdiff_t end = p;
        bool insideBrackets = false;
        for (;; ++end) {
          const int d = at(end);
          if (d == kEof || d == '/' || d == '?' || d == '#' || (special_ != nullptr && d == '\\'))
            break;
          if (d == ':' && !insideBrackets) break;
          if (d == '[') insideBrackets = true;
          if (d == ']') insideBrackets = false;
        }
        const std::string_view text =
            input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        if (at(end) == ':') {
          if (text.empty()) return std::unexpected(ParseError::EmptyHost);
          if (auto parsed = parseHostInto(text); !parsed) return std::unexpected(parsed.error());
          state = State::Port;
          p = end;
        } else {
          if (special_ != nullptr && text.empty()) return std::unexpected(ParseError::EmptyHost);
          if (auto parsed = parseHostInto(text); !parsed) return std::unexpected(parsed.error());
          state = State::PathStart;
          p = end - 1;
        }
        break;
      }

      case State::Port: {
        std::ptrdiff_t end = p;
        std::uint32_t value = 0;
        while (isAsciiDigit(at(end))) {
          value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(at(end) - '0'),
                                          100000);
          ++end;
        }
        const int d = at(end);
        if (!(d == kEof || d == '/' || d == '?' || d == '#' ||
              (special_ != nullptr && d == '\\'))) {
          return std::unexpected(ParseError::InvalidPort);
        }
        if (end > p) {
          if (value > 65535) return std::unexpected(ParseError::InvalidPort);
          const bool isDefault = special_ != nullptr && special_->defaultPort == value;
          port_ = isDefault ? UINT32_MAX : value;
        }
        state = State::PathStart;
        p = end - 1;
        break;
      }

      case State::File:
        setScheme("file");
        host_.clear();
        hostKind_ = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          if (const auto next = continueFromBase(*base, c)) {
            state = *next;
            if (state == State::Path) {
              // A drive letter starts a path of its own.
              if (startsWithWindowsDriveLetter(rest(p))) {
                path_.clear();
              } else {
                shortenPath();
              }
              --p;
            }
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            host_.assign(base->hostname());
            hostKind_ = base->hostKind();
            const std::string_view basePath = base->pathname();
            if (!startsWithWindowsDriveLetter(rest(p)) && basePath.size() >= 3 &&
                isNormalizedWindowsDriveLetter(basePath.substr(1, 2)) &&
                (basePath.size() == 3 || basePath[3] == '/')) {
              path_.assign(basePath.substr(0, 3));
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost: {
        std::ptrdiff_t end = p;
        for (;; ++end) {
          const int d = at(end);
          if (d == kEof || d == '/' || d == '\\' || d == '?' || d == '#') break;
        }
        const std::string_view text =
            input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        p = end - 1;
        if (isWindowsDriveLetter(text)) {
          // The drive letter is the first path segment, not a host.
          path_.assign("/");
          path_.append(text);
          segmentOpen = true;
          segmentStart = 0;
          state = State::Path;
        } else if (text.empty()) {
          host_.clear();
          hostKind_ = HostKind::Empty;
          state = State::PathStart;
        } else {
          if (auto parsed = parseHostInto(text); !parsed) return std::unexpected(parsed.error());
          if (host_ == "localhost") {
            host_.clear();
            hostKind_ = HostKind::Empty;
          }
          state = State::PathStart;
        }
        break;
      }

      case State::PathStart:
        if (special_ != nullptr) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (const auto next = queryOrFragmentAt(c)) {
          state = *next;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        if (!segmentOpen) {
          segmentStart = path_.size();
          path_.push_back('/');
          segmentOpen = true;
        }
        const bool special = special_ != nullptr;
        p = appendEncodedUntil(path_, input, p, kPathSet, [special](unsigned char d) {
          return d == '/' || d == '?' || d == '#' || (special && d == '\\');
        });
        const int d = at(p);
        const std::string_view segment = std::string_view(path_).substr(segmentStart + 1);
        const bool slash = d == '/' || (special_ != nullptr && d == '\\');
        if (isDoubleDot(segment)) {
          path_.resize(segmentStart);
          shortenPath();
          if (!slash) path_.push_back('/');
        } else if (isSingleDot(segment)) {
          path_.resize(segmentStart);
          if (!slash) path_.push_back('/');
        } else if (isFile() && segmentStart == 0 && isWindowsDriveLetter(segment)) {
          path_[2] = ':';
        }
        segmentOpen = false;
        if (const auto next = queryOrFragmentAt(d)) state = *next;
        break;
      }

      case State::OpaquePath: {
        int d = c;
        while (d != kEof && d != '?' && d != '#') {
          if (d == ' ') {
            // A space before a query or fragment would be stripped when the URL
            // is parsed again, so it is written escaped there.
            const int next = at(p + 1);
            if (next == '?' || next == '#') {
              path_ += "%20";
            } else {
              path_.push_back(' ');
            }
          } else {
            appendEncoded(path_, static_cast<unsigned char>(d), kC0ControlSet);
          }
          d = at(++p);
        }
        if (const auto next = queryOrFragmentAt(d)) state = *next;
        break;
      }

      case State::Query: {
        const EncodeSet& set = special_ != nullptr ? kSpecialQuerySet : kQuerySet;
        p = appendEncodedUntil(query_, input, p, set, [](unsigned char d) { return d == '#'; });
        if (at(p) == '#') {
          hasFragment_ = true;
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment: {
        p = appendEncodedUntil(fragment_, input, p, kFragmentSet,
                               [](unsigned char) { return false; });
        break;
      }
    }
    if (p >= n) break;
  }
  return finish();
}

std::expected<Url, ParseError> Builder::finish() const {
  const std::size_t size = scheme_.size() + username_.size() + password_.size() + host_.size() +
                           path_.size() + query_.size() + fragment_.size() + 16;
  if (size >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ParseError::Overflow);
  Url url;
  std::string& out = url.href_;
  out.reserve(size);
  out += scheme_;
  url.schemeEnd_ = static_cast<std::uint32_t>(out.size());
  out.push_back(':');
  const auto here = [&out] { return static_cast<std::uint32_t>(out.size()); };
  if (hostKind_ != HostKind::None) {
    out += "//";
    url.usernameStart_ = here();
    out += username_;
    url.usernameEnd_ = url.passwordStart_ = url.passwordEnd_ = here();
    if (!password_.empty()) {
      out.push_back(':');
      url.passwordStart_ = here();
      out += password_;
      url.passwordEnd_ = here();
    }
    if (!username_.empty() || !password_.empty()) out.push_back('@');
    url.hostStart_ = here();
    out += host_;
    url.hostEnd_ = here();
    if (port_ != UINT32_MAX) {
      out.push_back(':');
      out += std::to_string(port_);
    }
  } else {
    url.usernameStart_ = url.usernameEnd_ = url.passwordStart_ = url.passwordEnd_ = here();
    url.hostStart_ = url.hostEnd_ = here();
    // Without a host, a path starting with an empty segment would read as one.
    if (!opaquePath_ && path_.starts_with("//")) out += "/.";
  }
  url.pathStart_ = here();
  out += path_;
  if (hasQuery_) {
    url.queryStart_ = here();
    out.push_back('?');
    out += query_;
  }
  if (hasFragment_) {
    url.fragmentStart_ = here();
    out.push_back('#');
    out += fragment_;
  }
  url.port_ = port_;
  url.hostKind_ = hostKind_;
  url.opaquePath_ = opaquePath_;
  return url;
}

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::EmptyHost:
      return "empty host";
    case ParseError::IdnaError:
      return "invalid international domain name";
    case ParseError::InvalidPort:
      return "invalid port number";
    case ParseError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter:
      return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case ParseError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case ParseError::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case ParseError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "";
}

Origin Origin::makeOpaque() {
  Origin origin;
  origin.opaqueId_ = nextOpaqueId();
  return origin;
}

Origin Origin::makeTuple(std::string_view scheme, std::string_view host,
                         std::optional<std::uint16_t> port) {
  Origin origin;
  origin.scheme_.assign(scheme);
  origin.host_.assign(host);
  origin.port_ = port;
  return origin;
}

std::string Origin::asciiSerialization() const {
  if (isOpaque()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.isOpaque() || b.isOpaque()) return a.opaqueId_ == b.opaqueId_;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  thread_local Builder builder;
  return builder.parse(input, base);
}

std::optional<std::uint16_t> Url::port() const {
  if (port_ == kAbsent) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::uint32_t Url::queryOrFragmentStart() const {
  if (queryStart_ != kAbsent) return queryStart_;
  if (fragmentStart_ != kAbsent) return fragmentStart_;
  return end();
}

std::optional<std::string_view> Url::query() const {
  if (queryStart_ == kAbsent) return std::nullopt;
  return slice(queryStart_ + 1, fragmentStart_ != kAbsent ? fragmentStart_ : end());
}

std::string_view Url::search() const {
  if (queryStart_ == kAbsent) return {};
  const auto to = fragmentStart_ != kAbsent ? fragmentStart_ : end();
  return to - queryStart_ > 1 ? slice(queryStart_, to) : std::string_view();
}

std::optional<std::string_view> Url::fragment() const {
  if (fragmentStart_ == kAbsent) return std::nullopt;
  return slice(fragmentStart_ + 1, end());
}

std::string_view Url::hash() const {
  if (fragmentStart_ == kAbsent || end() - fragmentStart_ == 1) return {};
  return slice(fragmentStart_, end());
}

Origin Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the http(s) URL its path names.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return Origin::makeOpaque();
  }
  if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
    return Origin::makeTuple(s, hostname(), port());
  }
  return Origin::makeOpaque();
}

std::string Url::debugForm() const {
  std::string out = "Url { scheme: ";
  appendQuoted(out, scheme());
  out += ", cannotBeABase: ";
  out += opaquePath_ ? "true" : "false";
  out += ", username: ";
  appendQuoted(out, username());
  out += ", password: ";
  out += password().empty() ? "none" : "<redacted>";
  out += ", host: ";
  if (hasHost()) {
    out += hostKindName(hostKind_);
    out.push_back(' ');
    appendQuoted(out, hostname());
  } else {
    out += "none";
  }
  out += ", port: ";
  out += port_ == kAbsent ? "none" : std::to_string(port_);
  out += ", path: ";
  appendQuoted(out, pathname());
  out += ", query: ";
  if (const auto q = query()) {
    appendQuoted(out, *q);
  } else {
    out += "none";
  }
  out += ", fragment: ";
  if (const auto f = fragment()) {
    appendQuoted(out, *f);
  } else {
    out += "none";
  }
  out += " }";
  return out;
}

}  // namespace vaelt::url
