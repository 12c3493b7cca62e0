# Checks the layer rules: cmake -DMANIFEST=<file> -P check_layers.cmake
#
# The manifest (written by tavric_write_layer_manifest, or by hand for the check's own tests)
# sets LAYERS, the libraries bottom up, and for each library LAYER_<name>_FOLDERS (absolute
# folders of its code), _INCLUDES (its public include folders), _LINKS (what it links) and
# _MAY_USE (what it may use). The check fails, naming every broken rule, when
#   - a library may use a library that is not listed below it,
#   - a library links anything it may not use,
#   - a file of a library includes a header of another library it may not use.
# A file belongs to the library whose folder holds it most closely; an included header is found through the include folders and belongs to
# the library that owns its file (or, outside every library's folders, to the include folder's).

cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST)
    message(FATAL_ERROR "Usage: cmake -DMANIFEST=<file> -P check_layers.cmake")
endif()
include("${MANIFEST}")

set(problems)

# Order: only libraries listed earlier may be used, so the table has no cycle.
set(seen)
foreach(layer IN LISTS LAYERS)
    foreach(used IN LISTS LAYER_${layer}_MAY_USE)
        if(used IN_LIST LAYERS AND NOT used IN_LIST seen)
            list(APPEND problems "order: ${layer} may use ${used}, which is not listed below it")
        endif()
    endforeach()
    list(APPEND seen ${layer})
endforeach()

# Link edges.
foreach(layer IN LISTS LAYERS)
    foreach(link IN LISTS LAYER_${layer}_LINKS)
        if(NOT link IN_LIST LAYER_${layer}_MAY_USE AND NOT link STREQUAL layer)
            list(APPEND problems "forbidden link: ${layer} -> ${link}")
        endif()
    endforeach()
endforeach()

# Which library a file belongs to: the one whose folder is the longest prefix of its path.
function(owner_of_file file out)
    set(best "")
    set(best_length 0)
    foreach(layer IN LISTS LAYERS)
        foreach(folder IN LISTS LAYER_${layer}_FOLDERS)
            string(LENGTH "${folder}/" length)
            string(SUBSTRING "${file}" 0 ${length} head)
            if(head STREQUAL "${folder}/" AND length GREATER best_length)
                set(best ${layer})
                set(best_length ${length})
            endif()
        endforeach()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Include edges.
foreach(layer IN LISTS LAYERS)
    set(files)
    foreach(folder IN LISTS LAYER_${layer}_FOLDERS)
        file(GLOB_RECURSE found "${folder}/*.h" "${folder}/*.hpp" "${folder}/*.c" "${folder}/*.cpp" "${folder}/*.inc")
        list(APPEND files ${found})
    endforeach()
    list(REMOVE_DUPLICATES files)
    foreach(file IN LISTS files)
        owner_of_file("${file}" owner)
        if(NOT owner STREQUAL layer)
            continue()
        endif()
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
            if(DEFINED header_owner_${header})
                set(header_owner "${header_owner_${header}}")
            else()
                set(header_owner "")
                foreach(candidate IN LISTS LAYERS)
                    foreach(dir IN LISTS LAYER_${candidate}_INCLUDES)
                        if(EXISTS "${dir}/${header}" AND NOT IS_DIRECTORY "${dir}/${header}")
                            owner_of_file("${dir}/${header}" header_owner)
                            if(NOT header_owner)
                                set(header_owner ${candidate})
                            endif()
                            break()
                        endif()
                    endforeach()
                    if(header_owner)
                        break()
                    endif()
                endforeach()
                set(header_owner_${header} "${header_owner}")
            endif()
            if(header_owner AND NOT header_owner STREQUAL layer AND NOT header_owner IN_LIST LAYER_${layer}_MAY_USE)
                list(APPEND problems "forbidden include: ${layer} -> ${header_owner} (${file} includes ${header})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(problems)
    list(LENGTH problems count)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${count} broken layer rule(s):\n  ${text}")
endif()
list(LENGTH LAYERS layer_count)
message(STATUS "The layer rules hold for ${layer_count} libraries")
