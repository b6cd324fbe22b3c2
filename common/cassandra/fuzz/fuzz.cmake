# The CQL value codecs (see cmake/fuzz).
add_library(kelvara_fuzz_cql STATIC ${S}/common/cassandra/cql_values.cpp ${S}/common/cassandra/cql_structured.cpp
                                    ${S}/common/cassandra/cql_type.cpp)
target_link_libraries(kelvara_fuzz_cql PUBLIC kelvara_fuzz_core)
kelvara_fuzz_target(kelvara_fuzz_cql_values SOURCES ${S}/common/cassandra/fuzz/fuzz_cql_values.cpp LIBS kelvara_fuzz_cql)
# The CQL result reply reader beside the generated client (see cmake/fuzz).
kelvara_fuzz_thrift_client(kelvara_fuzz_cassandra_thrift ${S}/common/cassandra/cassandra.thrift
                           ${CMAKE_BINARY_DIR}/cassandra-gen/cassandra_api Cassandra.cpp cassandra_types.cpp
                           OPTIONS moveable_types)
target_include_directories(kelvara_fuzz_cassandra_thrift PUBLIC ${CMAKE_BINARY_DIR}/cassandra-gen)
kelvara_fuzz_target(kelvara_fuzz_cql_result_reply SOURCES ${S}/common/cassandra/fuzz/fuzz_cql_result_reply.cpp
                    ${S}/common/cassandra/cql_result_reply.cpp LIBS kelvara_fuzz_cassandra_thrift kelvara_fuzz_thrift)
