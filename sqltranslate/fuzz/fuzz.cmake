# The translator's fuzz target (see cmake/fuzz): the pure translator, without
# the Qt entry the MongoDB window calls.
file(GLOB sql_sources ${S}/sqltranslate/*.cpp)
list(REMOVE_ITEM sql_sources ${S}/sqltranslate/sql_to_mongo.cpp)
add_library(kelvara_fuzz_sql STATIC ${sql_sources})
kelvara_fuzz_target(kelvara_fuzz_sqltranslate SOURCES ${S}/sqltranslate/fuzz/fuzz_translate.cpp LIBS kelvara_fuzz_sql)
