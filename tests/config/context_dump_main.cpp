// Prints the program's application context as canonical JSON. With
// --placeholders, the values of the build settings are written as
// placeholders, the form of the checked-in golden file.
#include <iostream>
#include <string_view>

#include "config/context_dump.hpp"

int main(int argc, char** argv) {
  const bool placeholders = argc == 2 && std::string_view(argv[1]) == "--placeholders";
  if (argc > 2 || (argc == 2 && !placeholders)) {
    std::cerr << "usage: vaelt-context-dump [--placeholders]\n";
    return 2;
  }
  auto context = vaelt::config::buildAppContext(vaelt::config::compiledAssetTable());
  if (!context) {
    std::cerr << "the application context failed: " << context.error().message << "\n";
    return 1;
  }
  std::cout << vaelt::config::dumpText(*context, placeholders);
  return 0;
}
