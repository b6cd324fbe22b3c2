# The Cassandra grid's caption reader (see cmake/fuzz).
add_library(kelvara_fuzz_cass_caption STATIC ${S}/widecolumn/cassandra/cass_caption.cpp)
target_link_libraries(kelvara_fuzz_cass_caption PUBLIC Qt6::Core)
kelvara_fuzz_target(kelvara_fuzz_cass_captions SOURCES ${S}/widecolumn/cassandra/fuzz/fuzz_cass_caption.cpp
                    LIBS kelvara_fuzz_cass_caption)
