# Every fuzz target, one per reader of outside bytes: its name, its sources and the project
# libraries it uses, by target name. Its seeds are in fuzz/corpus/<name>/. Included twice, with
# a different skorvane_fuzz_target each time: fuzz/CMakeLists.txt builds the libFuzzer program
# fuzz_<name> (scripts/fuzz runs it); tests/fuzz/CMakeLists.txt builds it with a plain driver
# that replays its corpus in every test build (ctest: FuzzCorpus.<name>).
#   skorvane_fuzz_target(name SOURCES file... LIBRARIES target... [DEFINITIONS name=value...])
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
set(support_dir ${PROJECT_SOURCE_DIR}/tests/support)

skorvane_fuzz_target(matcher
  SOURCES ${fuzz_dir}/fuzz_matcher.cpp ${support_dir}/Reference.cpp
  LIBRARIES skorvane_scan)
skorvane_fuzz_target(warc_reader
  SOURCES ${fuzz_dir}/fuzz_warc_reader.cpp
  LIBRARIES skorvane_scan ZLIB::ZLIB)
skorvane_fuzz_target(http_response
  SOURCES ${fuzz_dir}/fuzz_http_response.cpp
  LIBRARIES skorvane_scan)
# One program per codec (see fuzz_decompress.cpp).
set(codec_number 0)
foreach(codec gzip zlib brotli)
  math(EXPR codec_number "${codec_number} + 1")
  skorvane_fuzz_target(${codec}
    SOURCES ${fuzz_dir}/fuzz_decompress.cpp
    LIBRARIES skorvane_platform ZLIB::ZLIB PkgConfig::BROTLIDEC
    DEFINITIONS SKORVANE_FUZZ_CODEC=${codec_number})
endforeach()
skorvane_fuzz_target(path_globs
  SOURCES ${fuzz_dir}/fuzz_path_globs.cpp ${support_dir}/GlobReference.cpp
  LIBRARIES skorvane_platform)
skorvane_fuzz_target(files_from
  SOURCES ${fuzz_dir}/fuzz_files_from.cpp
  LIBRARIES skorvane_cli)
skorvane_fuzz_target(exclude_from
  SOURCES ${fuzz_dir}/fuzz_exclude_from.cpp
  LIBRARIES skorvane_cli)
