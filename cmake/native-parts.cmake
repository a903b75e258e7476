# The x86 tree's native parts: the server peer (a native program, as a real server is to an
# x86 application) and the x86-64 driver builds and ODBC probe that the cross-width test
# compares with. They come from a 64-bit build tree of the same source: KVN_NATIVE_BUILD,
# else one that this tree configures for itself under native/.
set(KVN_NATIVE_BUILD "" CACHE PATH "64-bit build tree of this source whose peer, driver and probe the x86 tests use")
if(KVN_NATIVE_BUILD)
  set(_kvn_native ${KVN_NATIVE_BUILD})
else()
  set(_kvn_native ${CMAKE_BINARY_DIR}/native)
  if(NOT EXISTS ${_kvn_native}/kvn-native-parts.cmake)
    message(STATUS "Configuring the native parts in ${_kvn_native}")
    # The toolchain pointed pkg-config at the i386 files: the native tree must not inherit that.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR
              ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${_kvn_native} -G ${CMAKE_GENERATOR}
              -DCMAKE_BUILD_TYPE=RelWithDebInfo
      RESULT_VARIABLE _kvn_native_rc OUTPUT_QUIET)
    if(NOT _kvn_native_rc EQUAL 0)
      message(FATAL_ERROR "Configuring the native parts in ${_kvn_native} failed")
    endif()
  endif()
endif()
if(NOT EXISTS ${_kvn_native}/kvn-native-parts.cmake)
  message(FATAL_ERROR "${_kvn_native} is not a configured 64-bit build tree of this source "
                      "(no kvn-native-parts.cmake); configure it first or leave KVN_NATIVE_BUILD empty")
endif()
include(${_kvn_native}/kvn-native-parts.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kvn_native}/kvn-native-parts.cmake)

# Brings the native parts up to date before anything here uses them. The inner build runs
# on its own (a make of its own, not this one's job slots).
include(ProcessorCount)
ProcessorCount(_kvn_jobs)
if(_kvn_jobs EQUAL 0)
  set(_kvn_jobs 2)
endif()
add_custom_target(kvn_native_parts
  COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=MAKEFLAGS --unset=MFLAGS
          ${CMAKE_COMMAND} --build ${_kvn_native} --parallel ${_kvn_jobs} --target ${KVN_NATIVE_TARGETS}
  COMMENT "Building the native server peer, driver and probe in ${_kvn_native}"
  VERBATIM)

# The tests start the peer as $<TARGET_FILE:kvnpeer>, whichever tree built it.
add_executable(kvnpeer IMPORTED GLOBAL)
set_target_properties(kvnpeer PROPERTIES IMPORTED_LOCATION ${KVN_NATIVE_PEER})
add_dependencies(kvnpeer kvn_native_parts)

# The build-time generators run as the native tree built them: this tree executes no i386
# program while building. Their outputs are the same bytes at either width (text tables and
# catalogue files in a fixed layout), and this tree writes its own copies of them.
# The emulator, if any, is for this tree's programs, not for these.
foreach(_kvn_gen nlsgen xlat_tablegen)
  string(TOUPPER "KVN_NATIVE_${_kvn_gen}" _kvn_var)
  add_executable(${_kvn_gen} IMPORTED GLOBAL)
  set_target_properties(${_kvn_gen} PROPERTIES IMPORTED_LOCATION ${${_kvn_var}} CROSSCOMPILING_EMULATOR "")
  add_dependencies(${_kvn_gen} kvn_native_parts)
endforeach()
