# The HBase filter-string normaliser (see cmake/fuzz).
add_library(kelvara_fuzz_hbase_names STATIC ${S}/common/hbase/hbase_names.cpp)
target_link_libraries(kelvara_fuzz_hbase_names PUBLIC kelvara_fuzz_core)
kelvara_fuzz_target(kelvara_fuzz_hbase_filter SOURCES ${S}/common/hbase/fuzz/fuzz_hbase_filter.cpp
                    LIBS kelvara_fuzz_hbase_names)
