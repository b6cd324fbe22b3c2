# The REST path builder (see cmake/fuzz).
kelvara_fuzz_target(kelvara_fuzz_rest_paths SOURCES ${S}/common/http/fuzz/fuzz_rest_paths.cpp ${S}/common/http/rest_paths.cpp
  LIBS Qt6::Core)
