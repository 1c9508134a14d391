# cmake -DMINISIGN=... -DBASE64=... -DPUB=... -DKEY=... -P make_key.cmake
# A fresh key pair without a password, and its public-key file in base64.
execute_process(COMMAND ${MINISIGN} -G -W -f -p ${PUB} -s ${KEY}
  RESULT_VARIABLE _status OUTPUT_QUIET ERROR_VARIABLE _error)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "minisign -G failed (${_status}): ${_error}")
endif()
execute_process(COMMAND ${BASE64} -w0 ${PUB} OUTPUT_FILE ${PUB}.b64 RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "base64 of ${PUB} failed (${_status})")
endif()
