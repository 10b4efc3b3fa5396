# Dependencies between the source folders point one way: a folder includes only headers of its
# own layer or below. Run as `cmake -DSOURCE_DIR=<src> -P check_layers.cmake`; every include of a
# higher folder is printed, and the check fails when there is one.

cmake_policy(SET CMP0057 NEW)

# What each folder may include, the folder itself among them. The schema (contracts/) is the
# bottom of everything.
set(allowed_protocol contracts protocol)
set(allowed_store contracts protocol store)
set(allowed_media contracts protocol store media)
set(allowed_diag contracts protocol store diag)
set(allowed_text contracts protocol store text)
set(allowed_l10n contracts protocol store l10n)
set(allowed_session contracts protocol store media diag text l10n session)

set(violations 0)
foreach(folder protocol store media diag text l10n session)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z0-9_]+)/.*$" "\\1" target "${line}")
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
        message("${rel}: ${folder}/ includes ${target}/: ${line}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) run up the layers")
endif()
message("layers: every include points down")
