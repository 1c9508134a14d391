# Script mode: writes OUTPUT, a C++ source holding INPUT's bytes as NAME.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\n"
  "namespace vaelt::embedded {\nnamespace {\nconstexpr char kBytes[] = {${_bytes} '\\0'};\n}  // namespace\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}{kBytes, ${_size}};\n}  // namespace vaelt::embedded\n")
