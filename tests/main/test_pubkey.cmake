# cmake -DIN=<NAME.pub.b64> -DOUT=<header> -P test_pubkey.cmake
# The build tree's test public key as a C++ constant, rewritten only when it
# changes so that the test builds are relinked only then.
file(READ "${IN}" _key)
string(STRIP "${_key}" _key)
if(NOT _key MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "${IN} does not hold one line of base64")
endif()
set(_content "// Generated from ${IN}: the build tree's test public key.
#pragma once
inline constexpr const char* kTestUpdatePubkey = \"${_key}\";
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
  if(_old STREQUAL _content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${_content}")
