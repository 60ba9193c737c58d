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
