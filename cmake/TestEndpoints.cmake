# The app's test build: service endpoints on loopback and a throw-away CA, fixed at configure
# time. Nothing here reaches the product executable; it builds quillon_test_app beside it.
#
# Writes ${QUILLON_TEST_PKI_DIR}: ca.pem (the only authority the test build trusts), chain.pem
# and server.key (the stand-in's certificate for localhost and 127.0.0.1). Made once per build
# folder with the openssl tool.
set(QUILLON_TEST_SESSION_PORT 47811 CACHE STRING "Loopback port of the test build's session server")
set(QUILLON_TEST_LIVE_PORT 47812 CACHE STRING "Loopback port of the test build's live service")
set(QUILLON_TEST_SILENCE_MS 4000 CACHE STRING "Test build: a session without any server message ends after this long")
set(QUILLON_TEST_PKI_DIR ${CMAKE_BINARY_DIR}/test-endpoints)

find_program(QUILLON_OPENSSL openssl REQUIRED)
if(NOT EXISTS ${QUILLON_TEST_PKI_DIR}/chain.pem)
  file(MAKE_DIRECTORY ${QUILLON_TEST_PKI_DIR})
  file(WRITE ${QUILLON_TEST_PKI_DIR}/server.ext
    "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
  set(_ec -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  execute_process(
    COMMAND ${QUILLON_OPENSSL} req -x509 ${_ec} -keyout ca.key -out ca.pem -days 3650
      -subj "/CN=Quillon test CA" -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,keyCertSign,cRLSign"
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${QUILLON_TEST_PKI_DIR} OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${QUILLON_OPENSSL} req ${_ec} -keyout server.key -out server.csr -subj "/CN=localhost"
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${QUILLON_TEST_PKI_DIR} OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${QUILLON_OPENSSL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
      -out server.pem -days 3650 -extfile server.ext
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${QUILLON_TEST_PKI_DIR} OUTPUT_QUIET ERROR_QUIET)
  file(READ ${QUILLON_TEST_PKI_DIR}/server.pem _leaf)
  file(READ ${QUILLON_TEST_PKI_DIR}/ca.pem _ca)
  file(WRITE ${QUILLON_TEST_PKI_DIR}/chain.pem "${_leaf}${_ca}")
endif()
file(READ ${QUILLON_TEST_PKI_DIR}/ca.pem QUILLON_TEST_CA_PEM)
configure_file(${PROJECT_SOURCE_DIR}/desktop/native/app/test_build/test_endpoints.hpp.in
  ${CMAKE_BINARY_DIR}/generated/test_build/test_endpoints.hpp @ONLY)
