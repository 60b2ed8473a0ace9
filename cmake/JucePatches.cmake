# Fixes to JUCE's VST3 wrapper that nothing inside the plug-in can reach.
#
# Each patch in cmake/patches is named juce-<JUCE version>-<format>-<what>.patch
# and is written against that JUCE release only. At configure time the
# juce_audio_plugin_client module (and the one wrapper header a patch needs) is
# copied into the build tree, the patches for the JUCE version in use are
# applied to the copy, and the wrapper target compiles the copy instead of the
# installed module. A patch written for this JUCE version that does not apply
# exactly stops the configure step; patches for other versions are skipped by
# name, and the skip is reported.

find_program(PLOVERN_PATCH_PROGRAM patch REQUIRED)

function(plovern_patch_juce_wrapper plugin_target format)
    string(TOLOWER "${format}" format_lower)
    file(GLOB all_patches "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/patches/juce-*-${format_lower}-*.patch")
    list(SORT all_patches)

    set(patches)
    foreach(patch_file IN LISTS all_patches)
        get_filename_component(patch_name "${patch_file}" NAME)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")

        if(NOT patch_name MATCHES "^juce-([0-9]+\\.[0-9]+\\.[0-9]+)-")
            message(FATAL_ERROR "JUCE patch ${patch_name}: the name does not start with juce-<version>-")
        endif()

        if(CMAKE_MATCH_1 VERSION_EQUAL JUCE_VERSION)
            list(APPEND patches "${patch_file}")
        else()
            message(STATUS "JUCE patch ${patch_name} is for JUCE ${CMAKE_MATCH_1}, skipped with JUCE ${JUCE_VERSION}")
        endif()
    endforeach()

    if(NOT patches)
        return()
    endif()

    get_target_property(modules_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(copy_root "${CMAKE_BINARY_DIR}/juce-patched")
    set(work_root "${CMAKE_BINARY_DIR}/juce-patched-work")

    # Patches are applied in a scratch copy; only files whose text changed are
    # written to the copy the build uses, so a re-configure does not rebuild the
    # wrapper.
    file(REMOVE_RECURSE "${work_root}")
    file(MAKE_DIRECTORY "${work_root}/juce_audio_processors/format_types")
    file(COPY "${modules_path}/juce_audio_plugin_client" DESTINATION "${work_root}")
    file(COPY "${modules_path}/juce_audio_processors/format_types/juce_VST3Common.h"
         DESTINATION "${work_root}/juce_audio_processors/format_types")

    foreach(patch_file IN LISTS patches)
        get_filename_component(patch_name "${patch_file}" NAME)
        execute_process(
            COMMAND "${PLOVERN_PATCH_PROGRAM}" --forward --batch --fuzz=0 --no-backup-if-mismatch
                    --reject-file=- -p1 -d "${work_root}" -i "${patch_file}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if(NOT result EQUAL 0)
            message(FATAL_ERROR "JUCE patch ${patch_name} no longer applies to JUCE ${JUCE_VERSION}:\n${output}"
                                "Update the patch for this JUCE version, or drop it if JUCE fixed the fault.")
        endif()

        message(STATUS "JUCE patch ${patch_name} applied")
    endforeach()

    file(GLOB_RECURSE work_files RELATIVE "${work_root}" "${work_root}/*")
    foreach(relative IN LISTS work_files)
        get_filename_component(dir "${copy_root}/${relative}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY_FILE "${work_root}/${relative}" "${copy_root}/${relative}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${work_root}")

    # The wrapper target takes its sources from this interface library; point
    # them at the patched copy.
    set(wrapper_library juce_audio_plugin_client_${format})
    get_target_property(sources ${wrapper_library} INTERFACE_SOURCES)
    set(installed_root "${modules_path}/juce_audio_plugin_client/")
    set(patched_sources)
    set(replaced FALSE)

    foreach(source IN LISTS sources)
        string(FIND "${source}" "${installed_root}" at)
        if(at EQUAL 0)
            string(REPLACE "${installed_root}" "${copy_root}/juce_audio_plugin_client/" source "${source}")
            set(replaced TRUE)
        endif()
        list(APPEND patched_sources "${source}")
    endforeach()

    if(NOT replaced)
        message(FATAL_ERROR "JUCE patches: ${wrapper_library} has no sources under ${installed_root}; "
                            "the way JUCE builds its ${format} wrapper has changed")
    endif()

    set_target_properties(${wrapper_library} PROPERTIES INTERFACE_SOURCES "${patched_sources}")

    # The wrapper also reaches its module through <juce_audio_plugin_client/...>;
    # those includes must find the same copy, or its headers appear twice.
    target_include_directories(${plugin_target}_${format} BEFORE PRIVATE "${copy_root}")
endfunction()
