// Reads lines "input<TAB>base" (the base may be empty, the tab may be left out)
// on standard input and writes, per line, one JSON object with the parsed URL's
// API fields or {"failure":true}. For checks that drive the parser from outside.
#include <iostream>
#include <string>

#include "lib/url/url_fields.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    const std::string input = line.substr(0, tab);
    const std::string base = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    const auto result = vaelt::url::testing::parseToFields(input, base.empty() ? nullptr : &base);
    std::cout << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
