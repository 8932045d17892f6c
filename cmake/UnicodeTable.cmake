# The constant tables of the Unicode character table, generated at build time
# from Debian's Unicode Character Database (package unicode-data, installed by
# tools/setup.sh) by tools/unicode/MakeCharTable.py. Appends the generated
# source to the list named by sources_var.
function(yal_add_unicode_table sources_var)
  set(ucd_dir /usr/share/unicode)
  foreach(f UnicodeData.txt DerivedAge.txt)
    if(NOT EXISTS ${ucd_dir}/${f})
      message(FATAL_ERROR "${ucd_dir}/${f} is missing: run tools/setup.sh (package unicode-data)")
    endif()
  endforeach()
  find_program(YAL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(YAL_PYTHON3 python3 REQUIRED)
  set(script ${CMAKE_SOURCE_DIR}/tools/unicode/MakeCharTable.py)
  set(out ${CMAKE_BINARY_DIR}/generated/KivLib/TextOut/kivUnicodeInfoConst.cpp)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/KivLib/TextOut
                     COMMAND ${YAL_PYTHON3} ${script} ${ucd_dir}/UnicodeData.txt ${ucd_dir}/DerivedAge.txt ${out}
                     DEPENDS ${script} ${ucd_dir}/UnicodeData.txt ${ucd_dir}/DerivedAge.txt
                     COMMENT "Generating the Unicode 3.0 character table" VERBATIM)
  set(${sources_var} ${${sources_var}} ${out} PARENT_SCOPE)
endfunction()
