# gunzip over arbitrary bytes. The seeds are tiny files made with the gzip
# command:
#   printf '' | gzip -n > empty.gz
#   printf '203.0.113.7\n' | gzip -n > address.gz
#   gzip -c -N body.json > named.gz   (a short JSON text; keeps its name)
#   (printf 'first ' | gzip -n; printf 'second' | gzip -n -1) > two-members.gz
#   seq 1 300 | gzip -n -9 > numbers.gz
morvik_fuzz_target(gzip_fuzz ${CMAKE_CURRENT_LIST_DIR}/gzip_fuzz.cpp morvik_http_framing
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/gzip)
