# Dependencies between the source folders point one way: a folder includes only headers of its
# own layer or below; the folders above the session never include the program's frame (app/),
# and a family of screens includes another family only when its library links it. Run as
# `cmake -DSOURCE_DIR=<src> -P check_layers.cmake`; every include that runs up is printed, and
# the check fails when there is one.

cmake_policy(SET CMP0057 NEW)

set(violations 0)

# Reads the include lines "<PREFIX><name>/..." of FILES and reports each whose <name> is not
# among ALLOWED (when given) or is among FORBIDDEN, as broken by WHO.
function(check_includes who)
  cmake_parse_arguments(C "" "PREFIX" "FILES;ALLOWED;FORBIDDEN" ${ARGN})
  set(count ${violations})
  foreach(f IN LISTS C_FILES)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${C_PREFIX}[a-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${C_PREFIX}([a-z0-9_]+)/.*$" "\\1" target "${line}")
      if((DEFINED C_ALLOWED AND NOT target IN_LIST C_ALLOWED) OR target IN_LIST C_FORBIDDEN
         OR (NOT DEFINED C_ALLOWED AND NOT DEFINED C_FORBIDDEN))
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
        message("${rel}: ${who} includes ${C_PREFIX}${target}/: ${line}")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
  endforeach()
  set(violations ${count} PARENT_SCOPE)
endfunction()

function(sources_of dir out)
  file(GLOB_RECURSE files "${dir}/*.h" "${dir}/*.cpp")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The layers below the screens: what each folder may include, the folder itself among them. The
# schema (contracts/) is the bottom of everything.
set(allowed_protocol contracts protocol)
set(allowed_store contracts protocol store)
set(allowed_diag contracts protocol store diag)
# The recorders keep a camera's faults as diagnostic events; diag/ itself includes no media.
set(allowed_media contracts protocol store diag media)
set(allowed_text contracts protocol store text)
set(allowed_l10n contracts protocol store l10n)
set(allowed_session contracts protocol store media diag text l10n session)
foreach(folder protocol store media diag text l10n session)
  sources_of("${SOURCE_DIR}/${folder}" files)
  check_includes("${folder}/" FILES ${files} ALLOWED ${allowed_${folder}})
endforeach()

# The folders above the session: none of them includes the program's frame (app/); what a screen
# needs of the program reaches it through the view. Only the screens include a screen.
foreach(folder native push theme widgets ui calls)
  sources_of("${SOURCE_DIR}/${folder}" files)
  check_includes("${folder}/" FILES ${files} FORBIDDEN app screens)
endforeach()
sources_of("${SOURCE_DIR}/screens" files)
check_includes("screens/" FILES ${files} FORBIDDEN app)

# A family of screens (src/screens/<family>/) includes its own headers, the controller base at
# the top of src/screens, and the families its library links (its CMakeLists.txt names them as
# tavo_screens_<family>); no other family's. The base includes no family.
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/screens/*")
foreach(dir IN LISTS entries)
  if(NOT IS_DIRECTORY "${dir}")
    continue()
  endif()
  get_filename_component(family "${dir}" NAME)
  set(linked ${family})
  if(EXISTS "${dir}/CMakeLists.txt")
    file(READ "${dir}/CMakeLists.txt" cmake_text)
    string(REGEX MATCHALL "tavo_screens_[a-z0-9_]+" names "${cmake_text}")
    foreach(name IN LISTS names)
      string(REPLACE "tavo_screens_" "" name "${name}")
      list(APPEND linked ${name})
    endforeach()
  endif()
  sources_of("${dir}" files)
  check_includes("screens/${family}/" PREFIX "screens/" FILES ${files} ALLOWED ${linked})
endforeach()
file(GLOB files "${SOURCE_DIR}/screens/*.h" "${SOURCE_DIR}/screens/*.cpp")
check_includes("screens/ (the controller base)" PREFIX "screens/" FILES ${files})

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) run up the layers")
endif()
message("layers: every include points down")
