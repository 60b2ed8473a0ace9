# Fixes to JUCE that nothing inside the plug-in can reach.
#
# Each patch in cmake/patches is named juce-<JUCE version>-<area>-<what>.patch
# and is written against that JUCE release only; <area> is a wrapper format
# (vst3, standalone) or a part of a module (flac or wav, in juce_audio_formats). At configure time
# the files a patch touches are copied into the build tree, the patches for the
# JUCE version in use are applied to the copy, and the build compiles the copy
# instead of the installed module. A patch written for this JUCE version that
# does not apply exactly stops the configure step; patches for other versions
# are skipped by name, and the skip is reported.

find_program(PLOVERN_PATCH_PROGRAM patch REQUIRED)

# The patches for `area` written for the JUCE version in use.
function(_plovern_juce_patches area out_var)
    # CONFIGURE_DEPENDS: a patch added to or removed from the folder re-runs the configure step.
    file(GLOB all_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/patches/juce-*-${area}-*.patch")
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

    set(${out_var} "${patches}" PARENT_SCOPE)
endfunction()

# Copies `paths` (relative to JUCE's modules folder) into a scratch folder,
# applies `patches` there and writes the files whose text changed into
# `copy_root`, so a re-configure does not rebuild what it compiles.
function(_plovern_apply_juce_patches modules_path copy_root patches)
    set(work_root "${copy_root}-work")
    file(REMOVE_RECURSE "${work_root}")

    foreach(relative IN LISTS ARGN)
        get_filename_component(parent "${work_root}/${relative}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        file(COPY "${modules_path}/${relative}" DESTINATION "${parent}")
    endforeach()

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
endfunction()

# Points the sources of interface library `library` that lie under `from` at
# the same files under `to`; returns whether any did.
function(_plovern_redirect_sources library from to out_var)
    get_target_property(sources ${library} INTERFACE_SOURCES)
    set(redirected)
    set(replaced FALSE)

    foreach(source IN LISTS sources)
        string(FIND "${source}" "${from}" at)
        if(at EQUAL 0)
            string(REPLACE "${from}" "${to}" source "${source}")
            set(replaced TRUE)
        endif()
        list(APPEND redirected "${source}")
    endforeach()

    set_target_properties(${library} PROPERTIES INTERFACE_SOURCES "${redirected}")
    set(${out_var} ${replaced} PARENT_SCOPE)
endfunction()

# A module's own patches (areas `areas`, for example flac and wav in
# juce_audio_formats): every target that uses the module compiles one patched
# copy of its sources. Other code still includes the installed headers, so
# these patches may change only the module's .cpp files.
function(plovern_patch_juce_module module)
    set(patches)
    foreach(area IN LISTS ARGN)
        _plovern_juce_patches(${area} area_patches)
        list(APPEND patches ${area_patches})
    endforeach()

    if(NOT patches)
        return()
    endif()

    get_target_property(modules_path juce::${module} INTERFACE_JUCE_MODULE_PATH)
    set(copy_root "${CMAKE_BINARY_DIR}/juce-patched-${module}")
    _plovern_apply_juce_patches("${modules_path}" "${copy_root}" "${patches}" ${module})

    _plovern_redirect_sources(${module} "${modules_path}/${module}/" "${copy_root}/${module}/" replaced)
    if(NOT replaced)
        message(FATAL_ERROR "JUCE patches: ${module} has no sources under ${modules_path}/${module}; "
                            "the way JUCE builds its modules has changed")
    endif()
endfunction()

function(plovern_patch_juce_wrapper plugin_target format)
    string(TOLOWER "${format}" format_lower)
    _plovern_juce_patches(${format_lower} patches)

    if(NOT patches)
        return()
    endif()

    get_target_property(modules_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    # One copy per format: each holds the whole module with that format's patches only.
    set(copy_root "${CMAKE_BINARY_DIR}/juce-patched-${format_lower}")
    _plovern_apply_juce_patches("${modules_path}" "${copy_root}" "${patches}"
                                juce_audio_plugin_client
                                juce_audio_processors/format_types/juce_VST3Common.h)

    # The wrapper target takes its sources from this interface library; point
    # them at the patched copy.
    set(wrapper_library juce_audio_plugin_client_${format})
    _plovern_redirect_sources(${wrapper_library} "${modules_path}/juce_audio_plugin_client/"
                              "${copy_root}/juce_audio_plugin_client/" replaced)

    if(NOT replaced)
        message(FATAL_ERROR "JUCE patches: ${wrapper_library} has no sources under ${modules_path}/juce_audio_plugin_client; "
                            "the way JUCE builds its ${format} wrapper has changed")
    endif()

    # The wrapper also reaches its module through <juce_audio_plugin_client/...>;
    # those includes must find the same copy, or its headers appear twice.
    target_include_directories(${plugin_target}_${format} BEFORE PRIVATE "${copy_root}")
endfunction()
