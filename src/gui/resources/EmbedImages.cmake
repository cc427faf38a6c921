# cmake -DIMAGES=Name=file,... -DSOURCE_DIR=dir -DOUTPUT=file.cpp -P EmbedImages.cmake
# Writes one function per image that returns the file's bytes.
string(REPLACE "," ";" images "${IMAGES}")
set(text "// Generated from the PNG files of src/gui/resources; do not edit.\n#include \"gui/resources/EmbeddedImages.h\"\n\nnamespace EmbeddedImages {\n")
foreach(entry ${images})
  string(REGEX MATCH "^[^=]+" name "${entry}")
  string(REGEX REPLACE "^[^=]+=" "" file "${entry}")
  file(READ ${SOURCE_DIR}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 16 bytes keep the file readable in a diff viewer.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND text "\nstd::span<const unsigned char> ${name}()\n{\n    static const unsigned char data[] = {\n    ${bytes}\n    };\n    return data;\n}\n")
endforeach()
string(APPEND text "\n} // namespace EmbeddedImages\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
