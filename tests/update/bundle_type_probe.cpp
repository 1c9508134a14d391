// Prints the bundle word of its own image: what the updater would put into
// the endpoint URL and the platform keys.
#include <cstdio>
#include <string>

#include "update/updater.hpp"

int main() {
  const std::string word(vaelt::update::bundleWord(vaelt::update::bundleType()));
  std::puts(word.c_str());
  return 0;
}
