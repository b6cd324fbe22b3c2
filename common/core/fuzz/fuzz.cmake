# The document-file reader and the JSON to BSON conversion (see cmake/fuzz).
kelvara_fuzz_target(kelvara_fuzz_document_file SOURCES ${S}/common/core/fuzz/fuzz_document_file.cpp LIBS kelvara_fuzz_core)
kelvara_fuzz_target(kelvara_fuzz_json_to_bson SOURCES ${S}/common/core/fuzz/fuzz_json_to_bson.cpp LIBS kelvara_fuzz_core)
