# The check of a build's first serial port (VIEWPOST_COM1_DEVICE), made when the build is
# configured so that a device the program would refuse at every start fails here instead. The
# rules are those of the program's own reading (src/protocol/server_address.cpp): a value that
# starts with rfc2217:// is a port on a serial device server, rfc2217://HOST:PORT, HOST a name or
# an IPv4 address without [, ], : or /, or an IPv6 address in brackets, and PORT the TCP port
# from 1 to 65535 in decimal digits; any other value is a path, which must not be empty.
#   include(cmake/com1_device.cmake) ... viewpost_check_com1_device("${device}")
#   cmake -DVIEWPOST_COM1_DEVICE=VALUE -P cmake/com1_device.cmake   (exits with 1 on a bad one)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(viewpost_check_com1_device device)
  if(device STREQUAL "")
    message(FATAL_ERROR "VIEWPOST_COM1_DEVICE is empty: it names the host device of the first "
                        "serial port, such as /dev/ttyS0, or rfc2217://HOST:PORT")
  endif()
  if(NOT device MATCHES "^rfc2217://")
    return()
  endif()
  set(usage "use rfc2217://HOST:PORT with PORT from 1 to 65535, an IPv6 address in brackets")
  string(APPEND usage " (rfc2217://[::1]:2217)")
  if(NOT device MATCHES "^rfc2217://(\\[[^]]+\\]|[^][:/]+):([0-9]+)$")
    message(FATAL_ERROR "VIEWPOST_COM1_DEVICE '${device}' names no server: ${usage}")
  endif()
  # Compared as text, since a long run of digits is past what CMake's numbers hold.
  string(REGEX REPLACE "^0+" "" port "${CMAKE_MATCH_2}")
  string(LENGTH "${port}" digits)
  if(port STREQUAL "" OR digits GREATER 5 OR port GREATER 65535)
    message(FATAL_ERROR "VIEWPOST_COM1_DEVICE '${device}' names no server's port: ${usage}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  viewpost_check_com1_device("${VIEWPOST_COM1_DEVICE}")
endif()
