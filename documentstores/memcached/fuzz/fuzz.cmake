# The memcached reply reader and server lists (see cmake/fuzz).
add_library(kelvara_fuzz_memcached STATIC ${S}/documentstores/memcached/couchbase_client.cpp
  ${S}/documentstores/memcached/tcp_client.cpp)
target_link_libraries(kelvara_fuzz_memcached PUBLIC Qt6::Core)
kelvara_fuzz_target(kelvara_fuzz_memcached_replies SOURCES ${S}/documentstores/memcached/fuzz/fuzz_memcached_replies.cpp
  LIBS kelvara_fuzz_memcached)
