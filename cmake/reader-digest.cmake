# Writes the reader digest source OUT from the digest in DIGEST_FILE (run at build time,
# after the bundle and its digest file were made).
file(READ ${DIGEST_FILE} READER_DIGEST)
string(STRIP "${READER_DIGEST}" READER_DIGEST)
if(NOT READER_DIGEST MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "${DIGEST_FILE} holds no digest")
endif()
configure_file(${TEMPLATE} ${OUT} @ONLY)
