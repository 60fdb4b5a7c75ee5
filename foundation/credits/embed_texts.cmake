# Writes OUTPUT, a C++ source holding the licence texts of this folder as byte
# arrays, so that the program carries them exactly as the libraries ship them.
# Run at build time: cmake -DOUTPUT=<file.cpp> -P embed_texts.cmake
if(NOT OUTPUT)
  message(FATAL_ERROR "embed_texts.cmake: OUTPUT is not set")
endif()

# symbol name, file name
set(texts
  wxWidgets wxWidgets-licence.txt
  zlib_ng zlib-ng-LICENSE.md
  libpng libpng-LICENSE
  libjpeg_turbo libjpeg-turbo-LICENSE.md
  libtiff libtiff-LICENSE.md
  openexr openexr-LICENSE)

set(source "// Generated from foundation/credits/ by embed_texts.cmake; do not edit.\n")
string(APPEND source "#include <cstdint>\n\n")
list(LENGTH texts count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET texts ${i} symbol)
  list(GET texts ${j} name)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 24 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND source "extern const uint8_t creditsText_${symbol}[];\n")
  string(APPEND source "const uint8_t creditsText_${symbol}[] = {\n    ${bytes}\n};\n")
  string(APPEND source "extern const int32_t creditsSize_${symbol};\n")
  string(APPEND source "const int32_t creditsSize_${symbol} = ${size};\n\n")
endforeach()

# Rewrite only on change, so that an unchanged text does not rebuild the library.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${source}")
