#pragma once
// The assembler the live generator writes with, its error record, and the placing of assembled
// code and its unwind descriptions in executable memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <asmjit/x86.h>

#include "platform/code_memory.h"

namespace N64Tavric::detail {

class ErrorRecorder final : public asmjit::ErrorHandler {
public:
    void handleError(asmjit::Error err, const char* message, asmjit::BaseEmitter*) override {
        if (error == asmjit::kErrorOk) {
            error = err;
            text = message;
        }
    }
    asmjit::Error error = asmjit::kErrorOk;
    std::string text;
};

// The assembler, with a plain copy for the byte sequences the generator encodes once and copies
// (moves, prologue, epilogue, jumps): where the section has room and nothing logs, the bytes go
// where the assembler stands, as embed would put them, without embed's general path.
//
// put only moves the assembler's place: the section's size, which embed and every instruction
// the assembler encodes bring up to the furthest point written, is brought up to date where
// anything reads it, when the assembler leaves the section or binds a label (and by
// update_size). Going back (setOffset) stays within what was written, as the assembler takes
// the furthest of the size and its place as the section's end.
//
// The buffer may be fixed (the generator's block): the assembler asks the section to grow, and
// a fixed one refuses with an error, only where the room left is short of what it writes, and
// it measures what the section needs from the section's size. A size left behind by put would
// pass a write past the buffer's end (which the assembler's own check then catches as an
// assertion). So put and the code formed in place always leave at least tail_room bytes, the
// most one instruction of the assembler asks room for, and where there is less the size is
// brought up to date before the assembler's general path takes the bytes: at the end of a fixed
// buffer every write is the assembler's, which refuses it with an error.
class CodeAssembler final : public asmjit::x86::Assembler {
public:
    static constexpr size_t tail_room = 16;

    [[gnu::always_inline]] void put(const void* data, size_t size) {
        // No buffer leaves no space: a null pointer never passes.
        if (_logger == nullptr && room() >= size + tail_room && size != 0) {
            copy_small(_bufferPtr, static_cast<const uint8_t*>(data), size);
            _bufferPtr += size;
            return;
        }
        update_size();
        embed(data, size);
    }
    // Code formed in place: where has_room says the buffer holds `bytes` more bytes at the
    // assembler's place (besides tail_room) and nothing logs, a caller writes up to that many at
    // place() and takes what it wrote with advance(), as put would have copied it there.
    [[nodiscard]] bool has_room(size_t bytes) const {
        // No buffer leaves no room.
        return _logger == nullptr && room() >= bytes + tail_room;
    }
    // The bytes between the assembler's place and the end of its buffer.
    size_t room() const { return static_cast<size_t>(_bufferEnd - _bufferPtr); }
    uint8_t* place() const { return _bufferPtr; }
    void advance(size_t size) { _bufferPtr += size; }
    // The section's size, up to the furthest point written, as after embed.
    void update_size() {
        if (_section != nullptr) {
            asmjit::CodeBuffer& buffer = _section->buffer();
            buffer._size = std::max(buffer._size, offset());
        }
    }
    asmjit::Error section(asmjit::Section* section) override {
        update_size();
        return asmjit::x86::Assembler::section(section);
    }
    asmjit::Error bind(const asmjit::Label& label) override {
        update_size();
        return asmjit::x86::Assembler::bind(label);
    }

private:
    // memcpy for the short sequences put copies, without a call: two overlapping copies of 8, 4
    // or 2 bytes cover every length up to 16.
    static void copy_small(uint8_t* out, const uint8_t* in, size_t size) {
        const auto copy_pair = [&](auto unit) {
            decltype(unit) head;
            decltype(unit) tail;
            std::memcpy(&head, in, sizeof head);
            std::memcpy(&tail, in + size - sizeof tail, sizeof tail);
            std::memcpy(out, &head, sizeof head);
            std::memcpy(out + size - sizeof tail, &tail, sizeof tail);
        };
        if (size >= 8 && size <= 16) {
            copy_pair(uint64_t{});
        } else if (size >= 4 && size < 8) {
            copy_pair(uint32_t{});
        } else if (size >= 2 && size < 4) {
            copy_pair(uint16_t{});
        } else if (size == 1) {
            *out = *in;
        } else if (size > 16) {
            std::memcpy(out, in, size);
        }
    }
};

class CfiProgram;
struct FrameDescription;

// Appends a frame description of the region from `start` to the current (.eh_frame) section;
// the second form reuses the buffers of `buffers`.
void emit_frame_description(asmjit::x86::Assembler& a, const asmjit::Label& start, uint64_t length,
                            const CfiProgram& program);
void emit_frame_description(asmjit::x86::Assembler& a, const asmjit::Label& start, uint64_t length,
                            const CfiProgram& program, FrameDescription& buffers);

// Appends to `section` (the part of an .eh_frame section from `section_offset` on, the section's
// common entry first) a frame description of the region at the absolute address `start`.
void append_frame_description(std::vector<uint8_t>& section, size_t section_offset, uint64_t start, uint64_t length,
                              const CfiProgram& program, FrameDescription& buffers);

// Flattens the assembled code, maps memory for it, writes it there and makes everything before
// `writable` (the whole block when null or empty) read+execute. False, with one line on
// standard error naming `what`, when the assembler reported an error or the memory could not be
// mapped or protected.
bool place_code(asmjit::CodeHolder& code, const ErrorRecorder& errors, const asmjit::Section* writable,
                platform::CodeMemory& memory, std::string_view what);

} // namespace N64Tavric::detail
