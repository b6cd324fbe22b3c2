# The mongo shell output readers (see cmake/fuzz).
add_library(kelvara_fuzz_mongo STATIC ${S}/common/mongo/shell_output.cpp)
target_link_libraries(kelvara_fuzz_mongo PUBLIC kelvara_fuzz_core PkgConfig::MONGOC)
kelvara_fuzz_target(kelvara_fuzz_shell_output SOURCES ${S}/common/mongo/fuzz/fuzz_shell_output.cpp LIBS kelvara_fuzz_mongo)
