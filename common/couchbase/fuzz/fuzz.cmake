# The memcached reply reader and server lists (see cmake/fuzz).
add_library(kelvara_fuzz_memcached STATIC ${S}/common/couchbase/couchbase_client.cpp
  ${S}/common/couchbase/tcp_client.cpp)
target_link_libraries(kelvara_fuzz_memcached PUBLIC Qt6::Core)
kelvara_fuzz_target(kelvara_fuzz_memcached_replies SOURCES ${S}/common/couchbase/fuzz/fuzz_memcached_replies.cpp
  LIBS kelvara_fuzz_memcached)
