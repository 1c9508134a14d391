// A URL's text as it may be shown in a line: without the user name and
// password it may carry.
#pragma once

#include <string>
#include <string_view>

namespace vaelt::url {

// `text` with the user information of its authority ("user:pw@") removed.
// It need not parse: the authority starts after "//" (for http, https, ws,
// wss, ftp and file, after the scheme's colon and any slashes or
// backslashes) and ends at the first "/", "?" or "#" after that (for those
// schemes, or a "\"); everything in it up to its last "@" goes. Text
// without an authority, or without an "@" in it, comes back unchanged
// ("mailto:someone@host").
std::string withoutCredentials(std::string_view text);

}  // namespace vaelt::url
