# Every .cpp in a folder belongs to that folder's library, so a
# new unit needs no edit here.
add_library(tolvreth_all INTERFACE)

function(tolvreth_subsystem name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  # The program's main() is no part of a library.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.h)
  set(target tolvreth_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs} ${hdrs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_include_directories(${target} PRIVATE ${LAZY_INCLUDE_DIRS})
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

