# Build-time settings. The program reads no configuration at run time: these
# values are fixed into the binary when it is built.
set(VAELT_ENTRY_URL "https://vaelt.jp/dashboard" CACHE STRING
  "The service's entry page: an https URL on the service's host with the path /dashboard")
set(VAELT_UPDATE_ENDPOINT "https://download.vaelt.jp/desktop/latest.json" CACHE STRING
  "The update manifest: an https URL on the vendor's download host ending in /desktop/latest.json")
file(READ "${PROJECT_SOURCE_DIR}/keys/update.pub.b64" _vaelt_default_pubkey)
string(STRIP "${_vaelt_default_pubkey}" _vaelt_default_pubkey)
set(VAELT_UPDATE_PUBKEY "${_vaelt_default_pubkey}" CACHE STRING
  "The minisign public key that verifies update packages: the public key file, base64-encoded")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in
  ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
