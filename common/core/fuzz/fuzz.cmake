# The document-file reader, the JSON to BSON conversion and the JSON reader
# and writer (see cmake/fuzz).
kelvara_fuzz_target(kelvara_fuzz_document_file SOURCES ${S}/common/core/fuzz/fuzz_document_file.cpp LIBS kelvara_fuzz_core)
kelvara_fuzz_target(kelvara_fuzz_json_to_bson SOURCES ${S}/common/core/fuzz/fuzz_json_to_bson.cpp LIBS kelvara_fuzz_core)
kelvara_fuzz_target(kelvara_fuzz_json_text SOURCES ${S}/common/core/fuzz/fuzz_json_text.cpp LIBS kelvara_fuzz_core)
