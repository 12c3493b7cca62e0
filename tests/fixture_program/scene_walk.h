#pragma once
// The fixture scene's frames walked through the renderer's display-list interpreter without a
// device or a window: game memory holding the asset block as the game's DMA leaves it, the state
// record the translated game keeps, the frame's data from the game's helpers, the microcode blob's
// rows in the interpreter's database, and the full sync with copy-to-RAM off. For the scene's
// tests and its benchmark.

#include <cstdint>
#include <memory>

#include "vexil/display_list_interpreter.h"
#include "vexil/emulator_configuration.h"
#include "vexil/state.h"
#include "vexil/workload.h"

namespace fixture::scene {

class SceneWalk {
public:
    // Game memory of its own; the asset block and a cleared state record in it.
    SceneWalk();
    ~SceneWalk();
    SceneWalk(const SceneWalk&) = delete;
    SceneWalk& operator=(const SceneWalk&) = delete;

    bool valid() const { return rdram_ != nullptr; }
    uint8_t* rdram() { return rdram_; }
    // A state record word (StateField).
    void set_field(uint32_t field, uint32_t value);
    uint32_t field(uint32_t field) const;

    // The game's data for the next frame (the state's frame number one more), its microcode
    // loaded as the task names it, its list walked and closed by the full sync. False when the
    // microcode was not identified.
    bool walk_frame();
    // The same, without the full sync (the walk alone).
    bool walk_frame_without_sync();
    // The two halves of walk_frame: the game's data for the next frame, then the renderer's walk
    // of it (with the full sync or without).
    void prepare_frame_data();
    bool walk_prepared_frame(bool sync);

    Vexil::Workload& workload() { return workload_; }
    Vexil::State& state() { return *state_; }
    Vexil::DisplayListInterpreter& interpreter() { return interpreter_; }

private:
    uint8_t* rdram_ = nullptr;
    uint32_t mi_word_ = 0;
    Vexil::EmulatorConfiguration emulator_;
    Vexil::StateContext context_;
    Vexil::Workload workload_;
    std::unique_ptr<Vexil::State> state_;
    Vexil::DisplayListInterpreter interpreter_;
    uint32_t header_ = 0;
};

} // namespace fixture::scene
