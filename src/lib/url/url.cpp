// The basic URL parser of the WHATWG URL Standard,
// https://url.spec.whatwg.org/#concept-basic-url-parser, one member function of
// Builder per state, named as the standard names the state; the step numbers
// in the comments are that state's. Validation errors that do not fail the
// parse are not reported, and no state override is taken: the parser runs on
// whole inputs only.
#include "lib/url/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "lib/text/ascii.hpp"
#include "lib/text/quote.hpp"
#include "lib/url/host.hpp"
#include "lib/url/percent_encoding.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::url {
namespace {

using text::asciiLower;
using text::isAsciiAlpha;
using text::isAsciiAlphanumeric;
using text::isAsciiDigit;

// The end-of-input code point.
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
  if (s == "..") return true;
  if (s.size() == 4)
    return (isSingleDot(s.substr(0, 1)) && isSingleDot(s.substr(1))) ||
           (isSingleDot(s.substr(0, 3)) && isSingleDot(s.substr(3)));
  if (s.size() == 6) return isSingleDot(s.substr(0, 3)) && isSingleDot(s.substr(3));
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

// The URL record while the parser runs, and the parser's place in the input.
// The path is kept serialised: every segment preceded by '/'.
//
// Each state reads c, the code point at `pointer_` (kEof past the end), and
// returns the next state. The loop then increases the pointer by 1 and stops
// once the end of the input has been read; so a state that wants c read again
// by the next state decreases the pointer by 1 first, as the standard says.
// Where the standard reads a run of code points one by one, staying in the
// same state, the scheme, authority, host, port, file host, path, opaque path,
// query and fragment states scan ahead and take the whole run at once.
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
  using Next = std::expected<State, ParseError>;

  Next runState(State state, int c);
  Next schemeStartState(int c);
  Next schemeState(int c);
  Next noSchemeState(int c);
  Next specialRelativeOrAuthorityState(int c);
  Next pathOrAuthorityState(int c);
  Next relativeState(int c);
  Next relativeSlashState(int c);
  Next specialAuthoritySlashesState(int c);
  Next specialAuthorityIgnoreSlashesState(int c);
  Next authorityState(int c);
  Next hostState(int c);
  Next portState(int c);
  Next fileState(int c);
  Next fileSlashState(int c);
  Next fileHostState(int c);
  Next pathStartState(int c);
  Next pathState(int c);
  Next opaquePathState(int c);
  Next queryState(int c);
  Next fragmentState(int c);

  // The code point at `i`, or kEof outside the input.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < end_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                              : kEof;
  }
  // The input from the pointer to its end.
  std::string_view fromPointer() const { return input_.substr(static_cast<std::size_t>(pointer_)); }
  // The input from the pointer up to `to`.
  std::string_view fromPointerTo(std::ptrdiff_t to) const {
    return input_.substr(static_cast<std::size_t>(pointer_),
                         static_cast<std::size_t>(to - pointer_));
  }
  // Whether `d` ends a host or authority: the end of the input, '/', '?',
  // '#', or '\' in a special URL.
  bool endsAuthority(int d) const {
    return d == kEof || d == '/' || d == '?' || d == '#' || (special_ != nullptr && d == '\\');
  }

  void reset();
  void setScheme(std::string_view scheme);
  void copyAuthorityFrom(const Url& base);
  void copyPathFrom(const Url& base);
  void copyQueryFrom(const Url& base);
  std::optional<State> continueFromBase(int c);
  std::optional<State> queryOrFragmentAt(int c);
  void shortenPath();
  std::expected<void, ParseError> parseHostInto(std::string_view text);
  bool isFile() const { return scheme_ == "file"; }
  std::expected<Url, ParseError> finish() const;

  // The parse.
  std::string scratch_;
  std::string_view input_;
  std::ptrdiff_t end_ = 0;
  std::ptrdiff_t pointer_ = 0;
  const Url* base_ = nullptr;
  bool segmentOpen_ = false;      // the path state has begun a segment not yet ended
  std::size_t segmentStart_ = 0;  // the '/' that begins it

  // The URL record.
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
  segmentOpen_ = false;
  segmentStart_ = 0;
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

// What the relative and file states do past a base: take its authority, path
// and query; then a '?' starts a query of the input's own and a '#' a fragment
// (the next state), and any other code point drops the query and continues
// the path (nothing: the caller shortens the path and goes on to the path
// state). At the end of the input the URL is the base's.
std::optional<Builder::State> Builder::continueFromBase(int c) {
  copyAuthorityFrom(*base_);
  copyPathFrom(*base_);
  copyQueryFrom(*base_);
  if (c == kEof) return std::nullopt;
  if (c != '#') query_.clear();
  if (const auto next = queryOrFragmentAt(c)) return next;
  hasQuery_ = false;
  return std::nullopt;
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

// https://url.spec.whatwg.org/#shorten-a-urls-path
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

// Flattened: with every state inlined into the loop, a state that names its
// successor jumps straight to it, instead of every step going through one
// hard-to-predict switch.
[[gnu::flatten]] std::expected<Url, ParseError> Builder::parse(std::string_view rawInput,
                                                               const Url* base) {
  reset();
  // Offsets into the serialisation are 32-bit.
  if (rawInput.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ParseError::Overflow);
  }
  input_ = prepareInput(rawInput, scratch_);
  end_ = static_cast<std::ptrdiff_t>(input_.size());
  base_ = base;
  State state = State::SchemeStart;
  for (pointer_ = 0;; ++pointer_) {
    const auto next = runState(state, at(pointer_));
    if (!next) return std::unexpected(next.error());
    state = *next;
    if (pointer_ >= end_) break;
  }
  return finish();
}

Builder::Next Builder::runState(State state, int c) {
  switch (state) {
    case State::SchemeStart:
      return schemeStartState(c);
    case State::Scheme:
      return schemeState(c);
    case State::NoScheme:
      return noSchemeState(c);
    case State::SpecialRelativeOrAuthority:
      return specialRelativeOrAuthorityState(c);
    case State::PathOrAuthority:
      return pathOrAuthorityState(c);
    case State::Relative:
      return relativeState(c);
    case State::RelativeSlash:
      return relativeSlashState(c);
    case State::SpecialAuthoritySlashes:
      return specialAuthoritySlashesState(c);
    case State::SpecialAuthorityIgnoreSlashes:
      return specialAuthorityIgnoreSlashesState(c);
    case State::Authority:
      return authorityState(c);
    case State::Host:
      return hostState(c);
    case State::Port:
      return portState(c);
    case State::File:
      return fileState(c);
    case State::FileSlash:
      return fileSlashState(c);
    case State::FileHost:
      return fileHostState(c);
    case State::PathStart:
      return pathStartState(c);
    case State::Path:
      return pathState(c);
    case State::OpaquePath:
      return opaquePathState(c);
    case State::Query:
      return queryState(c);
    case State::Fragment:
      return fragmentState(c);
  }
  return state;
}

Builder::Next Builder::schemeStartState(int c) {
  if (isAsciiAlpha(c)) {
    scheme_.push_back(asciiLower(c));
    return State::Scheme;
  }
  --pointer_;
  return State::NoScheme;
}

Builder::Next Builder::schemeState(int c) {
  // Step 1, for the whole run of scheme code points.
  for (; isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.'; c = at(++pointer_)) {
    scheme_.push_back(asciiLower(c));
  }
  if (c != ':') {
    // Step 3: no scheme after all; start over from the first code point.
    scheme_.clear();
    pointer_ = -1;
    return State::NoScheme;
  }
  special_ = findSpecial(scheme_);
  if (isFile()) return State::File;
  if (special_ != nullptr && base_ != nullptr && base_->scheme() == scheme_) {
    return State::SpecialRelativeOrAuthority;
  }
  if (special_ != nullptr) return State::SpecialAuthoritySlashes;
  if (at(pointer_ + 1) == '/') {
    ++pointer_;
    return State::PathOrAuthority;
  }
  // Step 2.9: anything else makes the path one opaque string.
  opaquePath_ = true;
  return State::OpaquePath;
}

Builder::Next Builder::noSchemeState(int c) {
  if (base_ == nullptr) return std::unexpected(ParseError::RelativeUrlWithoutBase);
  if (base_->hasOpaquePath()) {
    // Steps 1 and 2: only a fragment can follow a base with an opaque path.
    if (c != '#') return std::unexpected(ParseError::RelativeUrlWithCannotBeABaseBase);
    setScheme(base_->scheme());
    copyPathFrom(*base_);
    copyQueryFrom(*base_);
    hasFragment_ = true;
    return State::Fragment;
  }
  --pointer_;
  return base_->scheme() == "file" ? State::File : State::Relative;
}

Builder::Next Builder::specialRelativeOrAuthorityState(int c) {
  if (c == '/' && at(pointer_ + 1) == '/') {
    ++pointer_;
    return State::SpecialAuthorityIgnoreSlashes;
  }
  --pointer_;
  return State::Relative;
}

Builder::Next Builder::pathOrAuthorityState(int c) {
  if (c == '/') return State::Authority;
  --pointer_;
  return State::Path;
}

Builder::Next Builder::relativeState(int c) {
  setScheme(base_->scheme());
  if (c == '/' || (special_ != nullptr && c == '\\')) return State::RelativeSlash;
  // Step 5: the base's URL, with the input's query, fragment or path on it.
  if (const auto next = continueFromBase(c)) return *next;
  if (c == kEof) return State::Relative;
  shortenPath();
  --pointer_;
  return State::Path;
}

Builder::Next Builder::relativeSlashState(int c) {
  if (special_ != nullptr && (c == '/' || c == '\\')) return State::SpecialAuthorityIgnoreSlashes;
  if (c == '/') return State::Authority;
  // Step 3: a path against the base's authority.
  copyAuthorityFrom(*base_);
  --pointer_;
  return State::Path;
}

Builder::Next Builder::specialAuthoritySlashesState(int c) {
  if (c == '/' && at(pointer_ + 1) == '/') {
    ++pointer_;
  } else {
    --pointer_;
  }
  return State::SpecialAuthorityIgnoreSlashes;
}

Builder::Next Builder::specialAuthorityIgnoreSlashesState(int c) {
  if (c == '/' || c == '\\') return State::SpecialAuthorityIgnoreSlashes;
  --pointer_;
  return State::Authority;
}

// The authority runs to the first path, query or fragment delimiter; the last
// '@' in it ends the credentials (step 1: an earlier '@' is part of them,
// percent-encoded), whose first ':' ends the username.
Builder::Next Builder::authorityState(int) {
  std::ptrdiff_t end = pointer_;
  std::ptrdiff_t lastAt = -1;
  for (; !endsAuthority(at(end)); ++end) {
    if (at(end) == '@') lastAt = end;
  }
  if (lastAt < 0) {
    --pointer_;
    return State::Host;
  }
  // Step 2.1: credentials without a host.
  if (lastAt + 1 == end) return std::unexpected(ParseError::EmptyHost);
  const std::string_view credentials = fromPointerTo(lastAt);
  const auto colon = credentials.find(':');
  appendEncoded(username_, credentials.substr(0, colon), kUserinfoSet);
  if (colon != std::string_view::npos) {
    appendEncoded(password_, credentials.substr(colon + 1), kUserinfoSet);
  }
  pointer_ = lastAt;
  return State::Host;
}

// The host runs to the end of the authority or to a ':' outside brackets,
// which starts the port.
Builder::Next Builder::hostState(int) {
  std::ptrdiff_t end = pointer_;
  bool insideBrackets = false;
  for (;; ++end) {
    const int d = at(end);
    if (endsAuthority(d) || (d == ':' && !insideBrackets)) break;
    if (d == '[') insideBrackets = true;
    if (d == ']') insideBrackets = false;
  }
  const std::string_view text = fromPointerTo(end);
  if (at(end) == ':') {
    // Step 2.
    if (text.empty()) return std::unexpected(ParseError::EmptyHost);
    if (auto parsed = parseHostInto(text); !parsed) return std::unexpected(parsed.error());
    pointer_ = end;
    return State::Port;
  }
  // Step 3.
  if (special_ != nullptr && text.empty()) return std::unexpected(ParseError::EmptyHost);
  if (auto parsed = parseHostInto(text); !parsed) return std::unexpected(parsed.error());
  pointer_ = end - 1;
  return State::PathStart;
}

Builder::Next Builder::portState(int) {
  std::ptrdiff_t end = pointer_;
  // Past 65535 the value stops growing: it fails all the same.
  std::uint32_t value = 0;
  for (; isAsciiDigit(at(end)); ++end) {
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(at(end) - '0'), 100000);
  }
  // Step 3: a port ends where the authority does.
  if (!endsAuthority(at(end))) return std::unexpected(ParseError::InvalidPort);
  if (end > pointer_) {
    if (value > 65535) return std::unexpected(ParseError::InvalidPort);
    const bool isDefault = special_ != nullptr && special_->defaultPort == value;
    port_ = isDefault ? UINT32_MAX : value;
  }
  pointer_ = end - 1;
  return State::PathStart;
}

Builder::Next Builder::fileState(int c) {
  setScheme("file");
  host_.clear();
  hostKind_ = HostKind::Empty;
  if (c == '/' || c == '\\') return State::FileSlash;
  if (base_ == nullptr || base_->scheme() != "file") {
    --pointer_;
    return State::Path;
  }
  // Step 4: the base's URL, with the input's query, fragment or path on it.
  if (const auto next = continueFromBase(c)) return *next;
  if (c == kEof) return State::File;
  // Step 4.4: a drive letter starts a path of its own.
  if (startsWithWindowsDriveLetter(fromPointer())) {
    path_.clear();
  } else {
    shortenPath();
  }
  --pointer_;
  return State::Path;
}

Builder::Next Builder::fileSlashState(int c) {
  if (c == '/' || c == '\\') return State::FileHost;
  if (base_ != nullptr && base_->scheme() == "file") {
    // Step 2.1: the base's host, and its drive letter unless the input has one.
    host_.assign(base_->hostname());
    hostKind_ = base_->hostKind();
    const std::string_view basePath = base_->pathname();
    if (!startsWithWindowsDriveLetter(fromPointer()) && basePath.size() >= 3 &&
        isNormalizedWindowsDriveLetter(basePath.substr(1, 2)) &&
        (basePath.size() == 3 || basePath[3] == '/')) {
      path_.assign(basePath.substr(0, 3));
    }
  }
  --pointer_;
  return State::Path;
}

Builder::Next Builder::fileHostState(int) {
  std::ptrdiff_t end = pointer_;
  for (;; ++end) {
    const int d = at(end);
    if (d == kEof || d == '/' || d == '\\' || d == '?' || d == '#') break;
  }
  const std::string_view text = fromPointerTo(end);
  pointer_ = end - 1;
  if (isWindowsDriveLetter(text)) {
    // Step 1.1: the drive letter is the first path segment, not a host; the
    // path state goes on with it.
    path_.clear();
    path_.push_back('/');
    path_.append(text);
    segmentOpen_ = true;
    segmentStart_ = 0;
    return State::Path;
  }
  if (text.empty()) {
    host_.clear();
    hostKind_ = HostKind::Empty;
    return State::PathStart;
  }
  if (auto parsed = parseHostInto(text); !parsed) return std::unexpected(parsed.error());
  if (host_ == "localhost") {
    host_.clear();
    hostKind_ = HostKind::Empty;
  }
  return State::PathStart;
}

Builder::Next Builder::pathStartState(int c) {
  if (special_ != nullptr) {
    if (c != '/' && c != '\\') --pointer_;
    return State::Path;
  }
  if (const auto next = queryOrFragmentAt(c)) return *next;
  if (c == kEof) return State::PathStart;
  if (c != '/') --pointer_;
  return State::Path;
}

// One path segment: its code points up to the next '/' (or '\' in a special
// URL), '?' or '#', percent-encoded; then step 1 on the delimiter.
Builder::Next Builder::pathState(int) {
  if (!segmentOpen_) {
    segmentStart_ = path_.size();
    path_.push_back('/');
    segmentOpen_ = true;
  }
  const bool special = special_ != nullptr;
  pointer_ = appendEncodedUntil(path_, input_, pointer_, kPathSet, [special](unsigned char d) {
    return d == '/' || d == '?' || d == '#' || (special && d == '\\');
  });
  const int c = at(pointer_);
  const std::string_view segment = std::string_view(path_).substr(segmentStart_ + 1);
  const bool slash = c == '/' || (special && c == '\\');
  // Steps 1.2 to 1.4: a ".." segment removes the one before it, a "." segment
  // goes; either leaves an empty last segment unless a slash follows.
  if (isDoubleDot(segment)) {
    path_.resize(segmentStart_);
    shortenPath();
    if (!slash) path_.push_back('/');
  } else if (isSingleDot(segment)) {
    path_.resize(segmentStart_);
    if (!slash) path_.push_back('/');
  } else if (isFile() && segmentStart_ == 0 && isWindowsDriveLetter(segment)) {
    path_[2] = ':';
  }
  segmentOpen_ = false;
  if (const auto next = queryOrFragmentAt(c)) return *next;
  return State::Path;
}

Builder::Next Builder::opaquePathState(int c) {
  for (; c != kEof && c != '?' && c != '#'; c = at(++pointer_)) {
    if (c == ' ') {
      // A space before a query or fragment would be stripped when the URL is
      // parsed again, so it is written escaped there.
      const int next = at(pointer_ + 1);
      if (next == '?' || next == '#') {
        path_ += "%20";
      } else {
        path_.push_back(' ');
      }
    } else {
      appendEncoded(path_, static_cast<unsigned char>(c), kC0ControlSet);
    }
  }
  if (const auto next = queryOrFragmentAt(c)) return *next;
  return State::OpaquePath;
}

Builder::Next Builder::queryState(int) {
  const EncodeSet& set = special_ != nullptr ? kSpecialQuerySet : kQuerySet;
  pointer_ =
      appendEncodedUntil(query_, input_, pointer_, set, [](unsigned char d) { return d == '#'; });
  if (at(pointer_) == '#') {
    hasFragment_ = true;
    return State::Fragment;
  }
  return State::Query;
}

Builder::Next Builder::fragmentState(int) {
  pointer_ = appendEncodedUntil(fragment_, input_, pointer_, kFragmentSet,
                                [](unsigned char) { return false; });
  return State::Fragment;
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
  const auto quote = [&out](std::string_view value) {
    text::appendQuoted(out, value, '"', text::Escapes::HexControls);
  };
  quote(scheme());
  out += ", cannotBeABase: ";
  out += opaquePath_ ? "true" : "false";
  out += ", username: ";
  quote(username());
  out += ", password: ";
  out += password().empty() ? "none" : "<redacted>";
  out += ", host: ";
  if (hasHost()) {
    out += hostKindName(hostKind_);
    out.push_back(' ');
    quote(hostname());
  } else {
    out += "none";
  }
  out += ", port: ";
  out += port_ == kAbsent ? "none" : std::to_string(port_);
  out += ", path: ";
  quote(pathname());
  out += ", query: ";
  if (const auto q = query()) {
    quote(*q);
  } else {
    out += "none";
  }
  out += ", fragment: ";
  if (const auto f = fragment()) {
    quote(*f);
  } else {
    out += "none";
  }
  out += " }";
  return out;
}

}  // namespace vaelt::url
