# The sanitizer flags of a ZARN_SANITIZE build, written once for everything
# built with them: the library and its tests, the Linux host programs of the
# Windows tests, and the outside programs the install test builds against
# the installed tree. Sets ZARN_SANITIZE_COMPILE_OPTIONS and
# ZARN_SANITIZE_LINK_OPTIONS (lists, empty for a plain build); including
# this file applies neither.
set(ZARN_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan), thread (TSan) or empty")
if(ZARN_SANITIZE STREQUAL "address")
  set(ZARN_SANITIZE_COMPILE_OPTIONS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(ZARN_SANITIZE_LINK_OPTIONS -fsanitize=address,undefined)
elseif(ZARN_SANITIZE STREQUAL "thread")
  set(ZARN_SANITIZE_COMPILE_OPTIONS -fsanitize=thread -fno-omit-frame-pointer)
  set(ZARN_SANITIZE_LINK_OPTIONS -fsanitize=thread)
elseif(ZARN_SANITIZE STREQUAL "")
  set(ZARN_SANITIZE_COMPILE_OPTIONS "")
  set(ZARN_SANITIZE_LINK_OPTIONS "")
else()
  message(FATAL_ERROR "ZARN_SANITIZE must be address, thread or empty, not '${ZARN_SANITIZE}'")
endif()
