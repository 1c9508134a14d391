// vaelt-pubkey-check KEY_FILE
// Reads the configured update key (the file holds the setting's value, byte
// for byte) and fails with a message and a non-zero status unless it is the
// base64 of a minisign public-key file with an Ed25519 key.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/pubkey/pubkey_check.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vaelt-pubkey-check KEY_FILE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "vaelt-pubkey-check: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto checked = vaelt::pubkeycheck::checkUpdatePubkey(text.str());
  if (!checked) {
    std::fprintf(stderr,
                 "vaelt-pubkey-check: %s.\n"
                 "Every update would fail its signature check with this key. Pass the minisign "
                 "public-key file, base64-encoded on one line:\n"
                 "  -DVAELT_UPDATE_PUBKEY=$(base64 -w0 minisign.pub)\n",
                 checked.error().c_str());
    return 1;
  }
  return 0;
}
