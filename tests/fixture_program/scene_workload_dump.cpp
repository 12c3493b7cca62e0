// Writes the workloads of a run of the fixture scene's frames, walked without a device or a window,
// to one file: for each frame its text dump and the bytes of every draw data array and of the
// vertex status. A change to the display-list side that must not change what it records is
// checked by comparing the files written before and after it:
//   scene-workload-dump before.bin ... scene-workload-dump after.bin && cmp before.bin after.bin
#include <cstdint>
#include <cstdio>
#include <string>

#include "scene.h"
#include "scene_walk.h"
#include "vexil/workload_dump.h"

namespace {

void write_bytes(std::FILE* out, const void* data, size_t size) {
    const uint64_t length = size;
    std::fwrite(&length, sizeof length, 1, out);
    if (size != 0) {
        std::fwrite(data, 1, size, out);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scene-workload-dump OUTPUT\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    namespace field = fixture::scene;
    for (const bool wide : {true, false}) {
        fixture::scene::SceneWalk walk;
        if (!walk.valid()) {
            std::fprintf(stderr, "no game memory\n");
            std::fclose(out);
            return 1;
        }
        walk.state().rsp->widePairRuns = wide && Vexil::widePairRunsAvailable();
        // Frames that turn the camera, change the lights, pause and press buttons, so that the HUD
        // and the views differ from one to the next.
        for (uint32_t frame = 0; frame < 12; ++frame) {
            walk.set_field(field::StateField::stick_x, frame * 37u % 160u);
            walk.set_field(field::StateField::colour, frame % 4u);
            walk.set_field(field::StateField::paused, frame >= 8 ? 1u : 0u);
            walk.set_field(field::StateField::buttons, (frame * 0x1111u) & 0xFFFFu);
            walk.set_field(field::StateField::boot_count, frame);
            if (!walk.walk_frame()) {
                std::fprintf(stderr, "frame %u: the microcode was not identified\n", frame);
                std::fclose(out);
                return 1;
            }
            Vexil::Workload& workload = walk.workload();
            const std::string text = Vexil::dumpWorkload(workload);
            write_bytes(out, text.data(), text.size());
            workload.forEachDrawArray(
                [out](const auto& array) { write_bytes(out, array.data(), array.size() * sizeof(array.data()[0])); });
            write_bytes(out, workload.vertexStatus.data(), workload.vertexStatus.size());
        }
    }
    const bool written = std::fclose(out) == 0;
    return written ? 0 : 1;
}
