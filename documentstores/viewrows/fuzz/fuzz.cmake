# The view-row reader (see cmake/fuzz): the reply reader and the cells of
# documentstores/viewrows, which need Qt Core only.
kelvara_fuzz_target(kelvara_fuzz_view_rows
  SOURCES ${S}/documentstores/viewrows/fuzz/fuzz_view_rows.cpp ${S}/documentstores/viewrows/document_cells.cpp
  LIBS kelvara_fuzz_core)
