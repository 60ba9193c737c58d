# The two services are built in; they are never read at run time.
set(MORVIK_ADDRESS_URL "https://icanhazip.com/" CACHE STRING "Address-echo service (https://HOST[:PORT]/PATH)")
set(MORVIK_LOCATION_URL "https://ipleak.net/json/" CACHE STRING "Geolocation service (https://HOST[:PORT]/PATH)")

# Checks URL against the one form the web fetch accepts.
function(morvik_check_service_url name url)
  set(host "[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?")
  set(port "(:[0-9]+)?")
  set(path "/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*")
  if(NOT url MATCHES "^https://${host}${port}${path}$")
    message(FATAL_ERROR "${name} must have the form https://HOST[:PORT]/PATH "
      "(host name of letters, digits, '.' and '-'; no user, query or fragment), not '${url}'")
  endif()
  if(url MATCHES "^https://[^/]*:([0-9]+)/")
    if(CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
      message(FATAL_ERROR "${name} has a port out of range: '${url}'")
    endif()
  endif()
endfunction()
morvik_check_service_url(MORVIK_ADDRESS_URL "${MORVIK_ADDRESS_URL}")
morvik_check_service_url(MORVIK_LOCATION_URL "${MORVIK_LOCATION_URL}")

# The loopback build (morvik-loopback) asks both services on this port of
# localhost; the demo, the end-to-end tests and the benchmarks serve it there.
set(MORVIK_LOOPBACK_PORT 47631 CACHE STRING "Port of the loopback build's services on localhost")
if(NOT MORVIK_LOOPBACK_PORT MATCHES "^[1-9][0-9]*$" OR MORVIK_LOOPBACK_PORT GREATER 65535)
  message(FATAL_ERROR "MORVIK_LOOPBACK_PORT must be a port of 1-65535, not '${MORVIK_LOOPBACK_PORT}'")
endif()
