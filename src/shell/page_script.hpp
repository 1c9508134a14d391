// The page script that keeps links to other sites out of the window, in the
// form the window is given: the service's host written into it as a
// JavaScript string.
#pragma once

#include <string>
#include <string_view>

namespace vaelt::shell {

// The script as it ships, holding the placeholder below. It runs at the start
// of every document of the window's main frame: on pages of the service and
// its tenants it turns a plain left click on a link to another site into a
// request for a new window, which the new-window rule hands to the user's
// browser.
std::string_view linkInterceptionScript();

// The stand-in that the script's text holds, once, for the service's host.
inline constexpr std::string_view kBaseHostPlaceholder = "__BASE_HOST__";

// `text` as a JSON string literal (RFC 8259): quotation marks around it, a
// backslash before '"' and '\', the two-character escapes for backspace, form
// feed, line feed, carriage return and tab, "\u00xx" with lower-case digits
// for the other characters below U+0020, every other byte (UTF-8 sequences
// included) copied unchanged. A JSON string is also a JavaScript string
// literal, which is what the page script needs. Encoding a text cannot fail,
// so there is no error to report.
std::string jsonStringLiteral(std::string_view text);

// The link-interception script with every occurrence of the placeholder
// replaced, left to right, by the JSON string literal of `baseHost`: the text
// to install as the window's page script for the main frame only.
std::string installableLinkInterceptionScript(std::string_view baseHost);

}  // namespace vaelt::shell
