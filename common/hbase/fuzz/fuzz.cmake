# The HBase filter-string normaliser (see cmake/fuzz).
add_library(kelvara_fuzz_hbase_names STATIC ${S}/common/hbase/hbase_names.cpp)
target_link_libraries(kelvara_fuzz_hbase_names PUBLIC kelvara_fuzz_core)
kelvara_fuzz_target(kelvara_fuzz_hbase_filter SOURCES ${S}/common/hbase/fuzz/fuzz_hbase_filter.cpp
                    LIBS kelvara_fuzz_hbase_names)
# The scanner rows reply reader beside the generated client (see cmake/fuzz).
kelvara_fuzz_thrift_client(kelvara_fuzz_hbase_thrift ${S}/common/hbase/hbase.thrift ${CMAKE_BINARY_DIR}/hbase-gen
                           Hbase.cpp hbase_types.cpp OPTIONS no_skeleton)
target_include_directories(kelvara_fuzz_hbase_thrift PUBLIC ${CMAKE_BINARY_DIR}/hbase-gen)
kelvara_fuzz_target(kelvara_fuzz_hbase_rows_reply SOURCES ${S}/common/hbase/fuzz/fuzz_hbase_rows_reply.cpp
                    ${S}/common/hbase/hbase_rows_reply.cpp LIBS kelvara_fuzz_hbase_thrift kelvara_fuzz_thrift)
