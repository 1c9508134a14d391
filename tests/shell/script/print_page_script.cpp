// Prints the link-interception script exactly as the program installs it for
// the host given as the only argument, so the browser tests run the bytes the
// window gets.
#include <cstdio>
#include <string>

#include "shell/page_script.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: print_page_script BASE_HOST\n", stderr);
    return 2;
  }
  const std::string script = vaelt::shell::installableLinkInterceptionScript(argv[1]);
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
