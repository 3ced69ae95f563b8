# The build switch VELMOR_MEMDEBUG links the guarded allocator
# (core/mem_debug) into every program and test of the project. A program
# that replaces the global new and delete itself, or links the allocator on
# its own terms, sets the target property VELMOR_OWN_ALLOCATOR.
function(velmor_link_mem_debug dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(own ${t} VELMOR_OWN_ALLOCATOR)
    if(type STREQUAL "EXECUTABLE" AND NOT own)
      target_link_libraries(${t} PRIVATE mem_debug)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    velmor_link_mem_debug(${d})
  endforeach()
endfunction()

if(VELMOR_MEMDEBUG)
  velmor_link_mem_debug(${CMAKE_SOURCE_DIR})
endif()
