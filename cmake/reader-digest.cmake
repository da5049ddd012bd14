# Writes the reader digest source OUT from the first 64 characters of DIGEST_FILE (run at
# build time, after the bundle and its digest file were made).
file(READ ${DIGEST_FILE} READER_DIGEST LIMIT 64)
if(NOT READER_DIGEST MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "${DIGEST_FILE} holds no digest")
endif()
configure_file(${TEMPLATE} ${OUT} @ONLY)
