// Frame names through libdw: the process's modules as /proc/self/maps lists them, each one's symbol
// table and line tables, and its unwind table for the start of a function that has no symbol.
#include "symbolizer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include "platform/crash_handler.h"

namespace platform {

// The Dwfl handle keeps a pointer to `callbacks`, and through it to `debuginfo_path`, so the three
// live together at one heap address until dwfl_end. A null `dwfl` means the modules could not be
// read; format() then still prints raw addresses.
struct FrameSymbolizer::Session {
    char* debuginfo_path = nullptr;
    Dwfl_Callbacks callbacks{};
    Dwfl* dwfl = nullptr;
};

namespace {

// A name that is not a mangled C++ one, such as main, comes back unchanged; _ZN3foo3barEv becomes
// foo::bar().
std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) {
        return name;
    }
    std::string text = readable;
    std::free(readable);
    return text;
}

// /usr/lib/libm.so gives libm.so; a path without a slash is returned whole, and a null one as
// empty text.
std::string base_name(const char* path) {
    const std::string text = path != nullptr ? path : "";
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The start of the function that holds `address`, from the module's unwind table; 0 when unknown.
Dwarf_Addr function_start_from_unwind_table(Dwfl_Module* module, Dwarf_Addr address) {
    Dwarf_Addr bias = 0;
    // `bias` is the difference between loaded addresses and those in the table: it is taken off
    // for the lookup and added back to the start that was found.
    Dwarf_CFI* cfi = dwfl_module_eh_cfi(module, &bias);
    Dwarf_Frame* frame = nullptr;
    if (cfi == nullptr || dwarf_cfi_addrframe(cfi, address - bias, &frame) != 0) {
        return 0;
    }
    Dwarf_Addr start = 0, end = 0;
    bool signal_frame = false;
    const int found = dwarf_frame_info(frame, &start, &end, &signal_frame);
    // dwarf_cfi_addrframe allocates the frame, and the caller has to free it.
    std::free(frame);
    return found >= 0 ? start + bias : 0;
}

// The source file and line of `address`. Modules without an address index (clang writes none) are
// searched compilation unit by compilation unit.
bool source_line(Dwfl_Module* module, Dwarf_Addr address, std::string& file, int& line_number) {
    // This lookup goes through the address index and takes the loaded address; the search below
    // works on file addresses and subtracts the bias itself.
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        const char* name = dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr);
        if (name != nullptr) {
            file = name;
            return true;
        }
    }
    Dwarf_Addr bias = 0;
    for (Dwarf_Die* unit = dwfl_module_nextcu(module, nullptr, &bias); unit != nullptr;
         unit = dwfl_module_nextcu(module, unit, &bias)) {
        Dwarf_Addr base = 0, start = 0, end = 0;
        bool inside = false;
        // A unit may own several separate ranges: dwarf_ranges returns the position to continue
        // from, 0 after the last range and a negative value on error.
        for (ptrdiff_t at = dwarf_ranges(unit, 0, &base, &start, &end); at > 0 && !inside;
             at = dwarf_ranges(unit, at, &base, &start, &end)) {
            inside = address - bias >= start && address - bias < end;
        }
        if (!inside) {
            continue;
        }
        Dwarf_Line* line = dwarf_getsrc_die(unit, address - bias);
        const char* name = line != nullptr ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
        if (name != nullptr && dwarf_lineno(line, &line_number) == 0) {
            file = name;
            return true;
        }
        // The unit that holds the address was found, so searching the others would gain nothing.
        return false;
    }
    return false;
}

} // namespace

FrameSymbolizer::FrameSymbolizer() : session_(new Session) {
    session_->callbacks.find_elf = dwfl_linux_proc_find_elf;
    session_->callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    session_->callbacks.debuginfo_path = &session_->debuginfo_path;
    session_->dwfl = dwfl_begin(&session_->callbacks);
    if (session_->dwfl == nullptr) {
        return;
    }
    dwfl_report_begin(session_->dwfl);
    const int reported = dwfl_linux_proc_report(session_->dwfl, getpid());
    // dwfl_report_end stands first in the test because it has to close the report even when
    // reading the modules failed.
    if (dwfl_report_end(session_->dwfl, nullptr, nullptr) != 0 || reported != 0) {
        dwfl_end(session_->dwfl);
        session_->dwfl = nullptr;
    }
}

FrameSymbolizer::~FrameSymbolizer() {
    if (session_->dwfl != nullptr) {
        // Done before the delete, since the handle still points into the session.
        dwfl_end(session_->dwfl);
    }
    delete session_;
}

std::string FrameSymbolizer::format(void* const* frames, int count, bool first_is_exact) const {
    std::string text;
    char line[64];
    for (int i = 0; i < count; ++i) {
        const auto pc = static_cast<Dwarf_Addr>(reinterpret_cast<uintptr_t>(frames[i]));
        // A return address lies after its call, which may be the function's last instruction.
        const Dwarf_Addr lookup = (i == 0 && first_is_exact) || pc == 0 ? pc : pc - 1;
        std::snprintf(line, sizeof(line), "  %2d ", i);
        text += line;
        Dwfl_Module* module = session_->dwfl != nullptr ? dwfl_addrmodule(session_->dwfl, lookup) : nullptr;
        GElf_Off offset = 0;
        GElf_Sym symbol{};
        const char* name = module != nullptr
                               ? dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr)
                               : nullptr;
        Dwarf_Addr start = 0;
        if (name != nullptr) {
            start = lookup - offset;
            // The displacement is that of the real pc, not of `lookup`: a return address 0x1005 in
            // a function at 0x1000 is looked up as 0x1004, offset 4, and printed as +0x5.
            std::snprintf(line, sizeof(line), "+0x%" PRIX64, static_cast<uint64_t>(pc - start));
            text += demangled(name) + line;
        } else {
            std::snprintf(line, sizeof(line), "%p", frames[i]);
            text += line;
            if (module != nullptr) {
                Dwarf_Addr module_start = 0;
                const char* module_name =
                    dwfl_module_info(module, nullptr, &module_start, nullptr, nullptr, nullptr, nullptr, nullptr);
                // Without a symbol the address is followed by the module's file name and the
                // displacement from the module's start: 0x7f0000001234 in a libdemo.so at
                // 0x7f0000000000 ends in (libdemo.so+0x1234).
                std::snprintf(line, sizeof(line), "+0x%" PRIX64 ")", static_cast<uint64_t>(pc - module_start));
                text += " (" + base_name(module_name) + line;
                start = function_start_from_unwind_table(module, lookup);
            }
        }
        std::string file;
        int line_number = 0;
        if (module != nullptr && source_line(module, lookup, file, line_number)) {
            text += " (" + base_name(file.c_str()) + ":" + std::to_string(line_number) + ")";
        }
        char game_name[64];
        // describe_function is asked with the function's start, not the pc, so a frame whose start
        // stayed 0 gets no such name.
        if (start != 0 && describe_function(reinterpret_cast<const void*>(static_cast<uintptr_t>(start)), game_name,
                                            sizeof(game_name))) {
            text += std::string(" [game function ") + game_name + "]";
        }
        char owner[160];
        // Asked with `lookup`, so a call that is the last instruction of its code is credited to
        // that code and not to what follows it; no module is needed for this.
        if (describe_code_owner(reinterpret_cast<const void*>(static_cast<uintptr_t>(lookup)), owner, sizeof(owner))) {
            text += std::string(" [") + owner + "]";
        }
        text += '\n';
    }
    return text;
}

} // namespace platform
