# Every .cpp in a subsystem folder belongs to that subsystem's library, so a
# new unit needs no edit here.
add_library(tolvreth_all INTERFACE)

function(tolvreth_subsystem name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.h)
  set(target tolvreth_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs} ${hdrs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_include_directories(${target} PRIVATE ${LAZY_INCLUDE_DIRS})
    target_compile_definitions(${target} PRIVATE TOLVRETH_SONAME_CURL="${TOLVRETH_SONAME_CURL}"
      TOLVRETH_SONAME_ARCHIVE="${TOLVRETH_SONAME_ARCHIVE}" TOLVRETH_SONAME_XLSXWRITER="${TOLVRETH_SONAME_XLSXWRITER}")
    target_link_libraries(${target} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Concurrent
      PkgConfig::DEPS Threads::Threads ${CMAKE_DL_LIBS})
    foreach(dep IN LISTS ARGN)
      target_link_libraries(${target} PUBLIC tolvreth_${dep})
    endforeach()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Concurrent
      PkgConfig::DEPS Threads::Threads ${CMAKE_DL_LIBS})
    foreach(dep IN LISTS ARGN)
      target_link_libraries(${target} INTERFACE tolvreth_${dep})
    endforeach()
  endif()
  target_link_libraries(tolvreth_all INTERFACE ${target})
endfunction()

# Subsystems call each other both ways in places (a conversion task holds a
# browsing file list), so the static libraries link as one cycle.
function(tolvreth_link_subsystems)
  set(libs)
  foreach(name IN LISTS ARGN)
    get_target_property(type tolvreth_${name} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND libs tolvreth_${name})
    endif()
  endforeach()
  # The linker takes the cycle in order, once per repetition; a symbol first
  # needed in the last library can need every library again, so the cycle
  # repeats once per subsystem.
  list(LENGTH libs count)
  foreach(lib IN LISTS libs)
    set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY ${count})
    foreach(other IN LISTS libs)
      if(NOT other STREQUAL lib)
        target_link_libraries(${lib} PUBLIC ${other})
      endif()
    endforeach()
  endforeach()
endfunction()
