# The layers of the program: every library of ours, bottom up, with the folders its code lives in
# and what it may use (libraries named above it, and packages). A library uses another when it
# links it or includes one of its headers; the check (cmake/check_layers.cmake, the CTest test
# "layer_rules") fails on any other edge, and on a library not listed here.
#
#   tavric_layer(<library> [WINDOWS_ONLY] [FOLDERS <folder> ...] [MAY_USE <library or package> ...])
#
# A WINDOWS_ONLY library is built only for a Windows target; elsewhere it is no target, and the
# check still reads its files against what it may use.
# Folders are relative to the source tree; a file belongs to the library whose folder holds it
# most closely. The "#: " line above each call says in a few words what the library is;
# tools/layer-table.py writes the layer table of docs/ARCHITECTURE.md from this file (in this order,
# with those lines), and the CTest test "architecture_layer_table" fails when the two differ.

function(tavric_layer name)
    cmake_parse_arguments(ARG "WINDOWS_ONLY" "" "FOLDERS;MAY_USE" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY TAVRIC_LAYERS ${name})
    set(folders)
    foreach(folder IN LISTS ARG_FOLDERS)
        list(APPEND folders "${CMAKE_SOURCE_DIR}/${folder}")
    endforeach()
    set_property(GLOBAL PROPERTY TAVRIC_LAYER_${name}_FOLDERS "${folders}")
    set_property(GLOBAL PROPERTY TAVRIC_LAYER_${name}_MAY_USE "${ARG_MAY_USE}")
    set_property(GLOBAL PROPERTY TAVRIC_LAYER_${name}_WINDOWS_ONLY ${ARG_WINDOWS_ONLY})
endfunction()

#: POSIX services behind small interfaces: files, dialogs, threads, clock, log, crash reports
tavric_layer(platform FOLDERS lib/platform
    MAY_USE fmt::fmt Threads::Threads dl PkgConfig::LIBDW)
#: what translated code and the runtime agree on: `CpuContext`, `rdram` rules, the calling convention
tavric_layer(tavric_contract FOLDERS TavriciledFuncs/include)
#: zip reading (stored, Deflate, Zstandard) with every offset, size and CRC checked
tavric_layer(archive FOLDERS lib/archive
    MAY_USE platform ZLIB::ZLIB PkgConfig::ZSTD PkgConfig::DEFLATE)
#: the markup engine: documents, style sheets, layout, text and images
tavric_layer(markup FOLDERS lib/markup
    MAY_USE platform PkgConfig::MARKUP_DEPS)
#: runtime base: errors, the `rdram` block, sections and `get_function`
tavric_layer(tavric_base FOLDERS lib/N64Dadader/libtavric/base
    MAY_USE tavric_contract platform)
#: the MIPS decoder and the live translator of mod code
tavric_layer(n64tavric FOLDERS lib/N64Dadader/N64Tavric
    MAY_USE tavric_base tavric_contract platform fmt::fmt asmjit::asmjit)
#: option groups, option files and the settings files
tavric_layer(tavric_options FOLDERS lib/N64Dadader/libtavric/options
    MAY_USE tavric_base platform nlohmann_json::nlohmann_json)
#: mod packages: manifests, option schemas, symbol files, ROM patches, installation
tavric_layer(tavric_mods FOLDERS lib/N64Dadader/libtavric/mods
    MAY_USE tavric_options n64tavric tavric_base archive platform ZLIB::ZLIB nlohmann_json::nlohmann_json)
#: OS emulation: game threads, messages, timers, VI, PI, the Gfx and SP task threads
tavric_layer(moravex FOLDERS lib/N64Dadader/moravex
    MAY_USE tavric_base tavric_contract platform Threads::Threads)
#: the stored ROM, the game registry, save memory and controller paks
tavric_layer(tavric_cartridge FOLDERS lib/N64Dadader/libtavric/cartridge
    MAY_USE moravex tavric_mods tavric_options tavric_base tavric_contract platform PkgConfig::XXHASH Threads::Threads)
#: the mod registry: scan, enable and order, load and link mod code
tavric_layer(tavric_mod_registry FOLDERS lib/N64Dadader/libtavric/mod_registry
    MAY_USE tavric_cartridge tavric_mods n64tavric tavric_options tavric_base tavric_contract platform nlohmann_json::nlohmann_json
            Threads::Threads)
#: the game's audio microcode as one host function
tavric_layer(tavric_audio FOLDERS TavriciledFuncs/audio
    MAY_USE moravex tavric_contract platform)
#: runtime start: the main loop, the game start, window-system calls, shutdown
tavric_layer(tavric_runtime FOLDERS lib/N64Dadader/libtavric/runtime
    MAY_USE tavric_audio tavric_cartridge moravex tavric_options tavric_base tavric_contract platform Threads::Threads)
#: the render interface's API-neutral classes
tavric_layer(trelm_rhi_core FOLDERS rhi/core)
#: the D3D12 back end's API-neutral rules
tavric_layer(trelm_d3d12_rules FOLDERS rhi/d3d12/rules
    MAY_USE trelm_rhi_core platform)
#: the D3D12 back end (Windows only)
tavric_layer(trelm_d3d12 WINDOWS_ONLY FOLDERS rhi/d3d12/windows
    MAY_USE trelm_d3d12_rules trelm_rhi_core platform)
#: the Vulkan loader (volk), entry points loaded at run time
tavric_layer(tavric_volk
    MAY_USE dl)
#: the Vulkan back end of the render interface
tavric_layer(trelm_rhi FOLDERS rhi/vulkan
    MAY_USE trelm_rhi_core trelm_d3d12 tavric_volk platform SDL2::SDL2 Threads::Threads)
#: image files (DDS, PNG) and RGBA8 pixels made into GPU textures through the render interface
tavric_layer(vexil_image_decoding FOLDERS renderer/image_decoding
    MAY_USE trelm_rhi_core platform PkgConfig::VEXIL_IMAGE_DECODING_DEPS)
#: the renderer's user settings and their JSON form, the emulator and enhancement settings
tavric_layer(vexil_settings FOLDERS renderer/settings
    MAY_USE platform nlohmann_json::nlohmann_json)
#: the renderer's timers and precise sleep over the platform clock, thread priority
tavric_layer(vexil_timing FOLDERS renderer/timing
    MAY_USE platform Threads::Threads)
#: text conversion: the strict UTF-8 decoder
tavric_layer(vexil_text FOLDERS renderer/text)
#: the VI registers as the renderer keeps them, their history, the picture's fit
tavric_layer(vexil_vi FOLDERS renderer/vi
    MAY_USE trelm_rhi_core)
#: render workers (queue, list, fence) and buffer uploaders: what reaches the GPU
tavric_layer(vexil_workers FOLDERS renderer/workers
    MAY_USE trelm_rhi trelm_rhi_core platform Threads::Threads)
#: the SPIR-V specialiser
tavric_layer(vexil_spirv FOLDERS renderer/spirv
    MAY_USE platform nlohmann_json::nlohmann_json)
#: the DirectX shader compiler wrapper and the DXIL build of the specialised raster shaders
tavric_layer(vexil_dxc FOLDERS renderer/dxc
    MAY_USE trelm_d3d12_rules trelm_rhi_core platform)
#: the inspector host's Win32 and D3D12 steps (Windows only, compiled without a Dear ImGui to link)
tavric_layer(vexil_inspector_windows WINDOWS_ONLY FOLDERS renderer/devtools/editor/windows
    MAY_USE trelm_d3d12 trelm_d3d12_rules trelm_rhi_core platform PkgConfig::IMGUI)
#: texture pack files: folders and zip packs
tavric_layer(vexil_filesystem FOLDERS renderer/filesystem
    MAY_USE archive platform)
#: the frame records display-list interpretation fills
tavric_layer(vexil_records FOLDERS renderer/records
    MAY_USE vexil_workers trelm_rhi trelm_rhi_core platform fmt::fmt nlohmann_json::nlohmann_json PkgConfig::XXHASH)
#: the shader library and the raster shaders
tavric_layer(vexil_shaders FOLDERS renderer/shaders
    MAY_USE vexil_records vexil_spirv vexil_dxc vexil_timing trelm_rhi trelm_rhi_core platform glslang::glslang
            glslang::SPIRV glslang::glslang-default-resource-limits Threads::Threads)
#: texture hash, packs, replacement images, the texture cache
tavric_layer(vexil_textures FOLDERS renderer/textures
    MAY_USE vexil_shaders vexil_records vexil_filesystem vexil_image_decoding vexil_text vexil_timing vexil_workers trelm_rhi trelm_rhi_core platform
            nlohmann_json::nlohmann_json PkgConfig::VEXIL_TEXTURES_DEPS Threads::Threads)
#: the frame records' GPU half: draw buffers, framebuffers, interpolation passes, matching
tavric_layer(vexil_frame FOLDERS renderer/frame
    MAY_USE vexil_textures vexil_shaders vexil_records vexil_vi vexil_workers tavric_contract trelm_rhi trelm_rhi_core platform
            PkgConfig::XXHASH nanoflann::nanoflann)
#: the inspector's code without Dear ImGui, and presets
tavric_layer(vexil_inspector_core FOLDERS renderer/devtools/core
    MAY_USE vexil_textures vexil_shaders vexil_records vexil_vi trelm_rhi trelm_rhi_core platform)
#: the workload ring and the workload thread
tavric_layer(vexil_workload_queue FOLDERS renderer/workload
    MAY_USE vexil_frame vexil_textures vexil_shaders vexil_records vexil_settings vexil_timing vexil_workers tavric_contract trelm_rhi trelm_rhi_core
            platform)
#: what the renderer's set-up rests on: configuration rules, device choice, window, paths
tavric_layer(vexil_setup FOLDERS renderer/setup
    MAY_USE vexil_settings trelm_rhi trelm_rhi_core moravex tavric_contract platform SDL2::SDL2)
#: the present queue and the present thread
tavric_layer(vexil_present FOLDERS renderer/present
    MAY_USE vexil_workload_queue vexil_setup vexil_frame vexil_textures vexil_shaders vexil_records vexil_settings vexil_timing vexil_vi vexil_workers
            tavric_contract trelm_rhi trelm_rhi_core moravex platform SDL2::SDL2)
#: the display-list extension commands shared with the game's patches
tavric_layer(vexil_gbi FOLDERS renderer/gbi)
#: display-list state and interpretation (RSP and RDP)
tavric_layer(vexil_dl FOLDERS renderer/dl
    MAY_USE vexil_gbi vexil_inspector_core vexil_present vexil_workload_queue vexil_frame vexil_textures vexil_shaders vexil_records vexil_settings vexil_timing vexil_vi vexil_workers tavric_contract trelm_rhi trelm_rhi_core
            platform PkgConfig::VEXIL_DL_DEPS)
#: the inspector over Dear ImGui: its host, file dialogs, plot, picking, the game editor
tavric_layer(vexil_inspector FOLDERS renderer/devtools/editor
    MAY_USE vexil_inspector_core vexil_dl vexil_present vexil_workload_queue vexil_setup vexil_frame vexil_textures
            vexil_shaders vexil_records vexil_settings vexil_timing vexil_vi trelm_rhi trelm_rhi_core platform PkgConfig::IMGUI SDL2::SDL2)
#: the renderer root that assembles the renderer
tavric_layer(vexil_application FOLDERS renderer/application
    MAY_USE vexil_inspector vexil_inspector_core vexil_dl vexil_gbi vexil_present vexil_workload_queue vexil_setup vexil_frame vexil_textures vexil_shaders
            vexil_records vexil_settings vexil_timing vexil_workers tavric_options tavric_contract trelm_rhi trelm_rhi_core platform SDL2::SDL2)
#: the input layer: bindings, profiles, controllers, the game's controller answers
tavric_layer(tavricinput FOLDERS input
    MAY_USE tavric_runtime tavric_options platform SDL2::SDL2 PkgConfig::XXHASH nlohmann_json::nlohmann_json)
# The UI framework below the runtime and the input layer: what it needs from above comes through
# the UiHost the program hands it. The menus are above both.
#: the UI framework: contexts, elements, style, navigation, the UI renderer, the SDL bridge
tavric_layer(tavricui FOLDERS lib/TavricFrontend/tavricui
    MAY_USE markup vexil_image_decoding trelm_rhi trelm_rhi_core platform SDL2::SDL2)
#: the menus: launcher, configuration modal, pages, prompts, mod menu, the mod UI API
tavric_layer(tavricui_menus FOLDERS lib/TavricFrontend/tavricui_menus
    MAY_USE tavricui tavricinput markup vexil_textures trelm_rhi trelm_rhi_core tavric_runtime tavric_mod_registry tavric_mods
            tavric_cartridge moravex tavric_options tavric_base tavric_contract platform SDL2::SDL2)
#: the render context the runtime's Gfx Thread owns
tavric_layer(vexil_context FOLDERS renderer/context
    MAY_USE tavricui_menus tavricui vexil_application vexil_setup vexil_dl vexil_gbi vexil_workload_queue vexil_present vexil_textures vexil_frame vexil_shaders vexil_settings trelm_rhi trelm_rhi_core moravex tavric_options tavric_contract tavric_base platform)
#: the game module: hooks, command line, folders, window, audio device
tavric_layer(tavriciled_game FOLDERS src/main
    MAY_USE vexil_context tavricui_menus tavricui tavricinput vexil_setup vexil_gbi tavric_runtime tavric_audio tavric_mod_registry tavric_cartridge moravex
            tavric_options tavric_base tavric_contract platform SDL2::SDL2 X11::X11)
#: the translated game, generated from the player's ROM
tavric_layer(tavriciled_funcs FOLDERS TavriciledFuncs/src
    MAY_USE tavriciled_game tavric_cartridge moravex tavric_base tavric_contract)

# Writes what the check reads: per library its folders, its public include folders inside the
# source tree, the libraries and packages it links, and what it may use. Fails when a library of
# ours is missing from the table. Called once, after every library is defined.
function(tavric_write_layer_manifest path)
    get_property(layers GLOBAL PROPERTY TAVRIC_LAYERS)
    get_property(libraries GLOBAL PROPERTY TAVRIC_LIBRARIES)
    foreach(library IN LISTS libraries)
        if(NOT library IN_LIST layers)
            message(FATAL_ERROR "The library ${library} is not in the layer table (cmake/TavricLayers.cmake)")
        endif()
    endforeach()
    set(content "# Generated by tavric_write_layer_manifest; read by check_layers.cmake.\n")
    string(APPEND content "set(LAYERS \"${layers}\")\n")
    foreach(layer IN LISTS layers)
        get_property(windows_only GLOBAL PROPERTY TAVRIC_LAYER_${layer}_WINDOWS_ONLY)
        if(TARGET ${layer})
            get_target_property(type ${layer} TYPE)
            if(type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(links ${layer} INTERFACE_LINK_LIBRARIES)
            else()
                get_target_property(links ${layer} LINK_LIBRARIES)
            endif()
            get_target_property(include_dirs ${layer} INTERFACE_INCLUDE_DIRECTORIES)
        elseif(windows_only AND NOT WIN32)
            # Not built here: it links nothing, and its headers are found through no include folder.
            set(links)
            set(include_dirs)
        else()
            message(FATAL_ERROR "The layer table names ${layer}, which is no target")
        endif()
        set(link_names)
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(link AND TARGET ${link})
                get_target_property(aliased ${link} ALIASED_TARGET)
                if(aliased)
                    set(link ${aliased})
                endif()
            endif()
            if(link)
                list(APPEND link_names ${link})
            endif()
        endforeach()
        set(includes)
        foreach(dir IN LISTS include_dirs)
            # Generated headers in the build folder are no library's own.
            cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${dir}" NORMALIZE inside)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${dir}" NORMALIZE generated)
            if(dir AND inside AND NOT generated)
                list(APPEND includes "${dir}")
            endif()
        endforeach()
        get_property(folders GLOBAL PROPERTY TAVRIC_LAYER_${layer}_FOLDERS)
        get_property(may_use GLOBAL PROPERTY TAVRIC_LAYER_${layer}_MAY_USE)
        string(APPEND content "set(LAYER_${layer}_FOLDERS \"${folders}\")\n")
        string(APPEND content "set(LAYER_${layer}_INCLUDES \"${includes}\")\n")
        string(APPEND content "set(LAYER_${layer}_LINKS \"${link_names}\")\n")
        string(APPEND content "set(LAYER_${layer}_MAY_USE \"${may_use}\")\n")
    endforeach()
    file(WRITE "${path}" "${content}")
endfunction()
