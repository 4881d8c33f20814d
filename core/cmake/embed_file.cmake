# Turns one file into a C++ header holding its bytes, for documents compiled into the
# library. Run as: cmake -DINPUT=<file> -DOUTPUT=<header> -DSYMBOL=<identifier> -P embed_file.cmake
# The header defines `inline constexpr unsigned char SYMBOL[]` (the bytes followed by a
# terminating zero that is not part of the document) and `SYMBOL_size`.
if(NOT INPUT OR NOT OUTPUT OR NOT SYMBOL)
  message(FATAL_ERROR "embed_file.cmake needs INPUT, OUTPUT and SYMBOL")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 0xNN, per byte; a line break after every 16 bytes keeps the lines short.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)

set(content "// Generated from ${name} at build time; do not edit.\n#pragma once\n\n#include <cstddef>\n\n")
string(APPEND content "inline constexpr unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n")
string(APPEND content "inline constexpr std::size_t ${SYMBOL}_size = ${size};\n")

file(WRITE "${OUTPUT}" "${content}")
