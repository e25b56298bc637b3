# The layer checks (ctest LayerIncludes.* and LayerLinks.*): every layer
# depends only on the layers below it.
# - Include probes, one for every pair of layers: a file that includes a
#   header of one layer, compiled with the include roots of the other,
#   builds exactly when the first layer lies below the second.
# - No source or header includes a path that begins with "../".
# - No layer's object files leave a symbol undefined that a layer it may not
#   use defines (an upward call through a declaration of its own, which the
#   include roots cannot stop).
# The last two each have a planted fault (tests/layers/planted) that they
# must report.

set(QLN_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layers.sh)
get_property(QLN_LAYER_NAMES GLOBAL PROPERTY QLN_LAYERS)
list(REMOVE_ITEM QLN_LAYER_NAMES load)  # the top: sees every layer

function(qln_layer_title out name)
  string(SUBSTRING ${name} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${name} 1 -1 rest)
  set(${out} ${first}${rest} PARENT_SCOPE)
endfunction()

# --- include probes
# The GUI layer (platform/gui) sees the platform layer only.
set_property(GLOBAL PROPERTY QLN_LAYER_SEES_gui platform)
foreach(user IN LISTS QLN_LAYER_NAMES ITEMS gui)
  get_property(seen GLOBAL PROPERTY QLN_LAYER_SEES_${user})
  set(flags)
  foreach(root IN LISTS seen)
    list(APPEND flags -I${CMAKE_BINARY_DIR}/layers/${root})
  endforeach()
  if(NOT user STREQUAL "gui")
    list(APPEND flags -I${CMAKE_BINARY_DIR}/layers/${user})
  endif()
  qln_layer_title(userTitle ${user})
  foreach(owner IN LISTS QLN_LAYER_NAMES)
    if(owner STREQUAL user)
      continue()
    endif()
    # The owner's first header, as its own layer names it.
    get_property(dir GLOBAL PROPERTY QLN_LAYER_DIR_${owner})
    file(GLOB headers ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    if(NOT headers)
      continue()  # a layer without units yet
    endif()
    list(SORT headers)
    list(GET headers 0 header)
    get_filename_component(link ${dir} NAME)
    get_filename_component(header ${header} NAME)
    set(header ${link}/${header})
    qln_layer_title(ownerTitle ${owner})
    if(owner IN_LIST seen)
      set(name LayerIncludes.${userTitle}Sees${ownerTitle})
    else()
      set(name LayerIncludes.${userTitle}DoesNotSee${ownerTitle})
    endif()
    set(probe ${CMAKE_BINARY_DIR}/layers/probe_${user}_${owner}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    add_test(NAME ${name} COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only ${flags} ${probe})
    if(NOT owner IN_LIST seen)
      # Refused for the right reason: the header is not found.
      set_tests_properties(${name} PROPERTIES
        PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
    endif()
  endforeach()
endforeach()

# --- relative includes
add_test(NAME LayerIncludes.NoRelativeIncludes
         COMMAND bash ${QLN_LAYER_CHECK} includes engine platform design explorer tests bench
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(LayerIncludes.NoRelativeIncludes PROPERTIES
  FAIL_REGULAR_EXPRESSION "relative include")
add_test(NAME LayerIncludes.PlantedRelativeIncludeIsCaught
         COMMAND bash ${QLN_LAYER_CHECK} includes tests/layers/planted/PlantedRelativeInclude.h
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(LayerIncludes.PlantedRelativeIncludeIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "relative include: [^\n]*PlantedRelativeInclude.h:[0-9]+:#include \"\\.\\./expressions/QlnToken.h\"")

# --- link level
# A tables unit that declares a routine of the sessions layer and calls it:
# compiled only, never linked into the engine.
add_library(qln_planted_upward_call OBJECT tests/layers/planted/PlantedUpwardCall.cpp)
target_link_libraries(qln_planted_upward_call PRIVATE qln_tables_obj)

set(specs)
set(plantedSpecs)
foreach(layer IN LISTS QLN_LAYER_NAMES)
  if(NOT qln_${layer}_obj IN_LIST QLN_ENGINE_OBJECT_TARGETS)
    continue()  # a layer without units yet
  endif()
  get_property(seen GLOBAL PROPERTY QLN_LAYER_SEES_${layer})
  string(REPLACE ";" "," seen "${seen}")
  set(objects "$<JOIN:$<TARGET_OBJECTS:qln_${layer}_obj>,:>")
  list(APPEND specs "${layer}=${seen}=${objects}")
  if(layer STREQUAL "tables")
    set(objects "${objects}:$<TARGET_OBJECTS:qln_planted_upward_call>")
  endif()
  list(APPEND plantedSpecs "${layer}=${seen}=${objects}")
endforeach()
if(TARGET qln_gui)
  list(APPEND specs "gui=platform=$<TARGET_FILE:qln_gui>")
endif()
add_test(NAME LayerLinks.OnlyDownward
         COMMAND bash ${QLN_LAYER_CHECK} links ${CMAKE_NM} ${specs})
set_tests_properties(LayerLinks.OnlyDownward PROPERTIES FAIL_REGULAR_EXPRESSION "uses layer")
add_test(NAME LayerLinks.PlantedUpwardCallIsCaught
         COMMAND bash ${QLN_LAYER_CHECK} links ${CMAKE_NM} ${plantedSpecs})
set_tests_properties(LayerLinks.PlantedUpwardCallIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "layer tables uses layer sessions: QlnSession::ChangeFile\\(short\\)")
