/*
 * Prepares the scene's frames and interprets their display lists over one shared block of game
 * memory. The constructor copies in the assets, ties the interpreter to its state and workload,
 * and registers the microcode's hashes so that a load can identify it. prepare_frame_data then
 * writes a frame and keeps its header address, from which walk_prepared_frame starts, so
 * preparation must come first.
 */
#include "scene_walk.h"

#include "scene.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/gbi_database.h"

namespace fixture::scene {

namespace rd = tavric::rdram;

SceneWalk::SceneWalk() {
    rdram_ = tavric::allocate_rdram();
    // After a failed allocation state_ stays null too, so callers must check valid() before using
    // anything else.
    if (rdram_ == nullptr) {
        return;
    }
    const std::vector<uint8_t> assets = asset_block();
    for (uint32_t i = 0; i < assets.size(); ++i) {
        rd::write_u8(rdram_, kAssets + i, assets[i]);
    }
    emulator_.renderToRAM = false;
    context_.emulatorConfiguration = &emulator_;
    state_ = std::make_unique<Vexil::State>(rdram_, &mi_word_, std::function<void()>());
    state_->setupRenderResources(context_);
    state_->setCurrentWorkload(&workload_);
    interpreter_.setState(state_.get());
    const MicrocodeRows rows = microcode_rows();
    Vexil::GBIDatabase& database = interpreter_.registry.database();
    const uint32_t entry = database.addEntry(Vexil::GBIEntry{kMicrocodeName, Vexil::GBIFamily::F3DEX2});
    database.addTextRow(Vexil::GBIHashRow{kUcodeTextSize, rows.text_hash, {entry}});
    database.addDataRow(Vexil::GBIHashRow{kUcodeDataSize, rows.data_hash, {entry}});
}

SceneWalk::~SceneWalk() {
    // The state holds the memory's pointer and would otherwise outlive it, since members are
    // destroyed only after this body has run.
    state_.reset();
    if (rdram_ != nullptr) {
        tavric::free_rdram(rdram_);
    }
}

void SceneWalk::set_field(uint32_t f, uint32_t value) { rd::write_u32(rdram_, kGameState + f, value); }

uint32_t SceneWalk::field(uint32_t f) const { return rd::read_u32(rdram_, kGameState + f); }

void SceneWalk::prepare_frame_data() {
    // The number goes up before prepare_frame reads it: a record set to 1233 draws frame 1234.
    set_field(StateField::frame, field(StateField::frame) + 1);
    prepare_audio(rdram_);
    header_ = prepare_frame(rdram_);
}

bool SceneWalk::walk_prepared_frame(bool sync) {
    workload_.begin(state_->workloadStamp);
    state_->rsp->reset();
    interpreter_.loadMicrocode(rd::offset(kAssets + kUcodeText), rd::offset(kAssets + kUcodeData), true);
    if (interpreter_.currentGBI == nullptr || interpreter_.currentGBI->family != Vexil::GBIFamily::F3DEX2) {
        return false;
    }
    interpreter_.processDisplayList(rd::offset(header_),
                                    reinterpret_cast<const Vexil::DisplayList*>(rdram_ + rd::offset(header_)));
    if (sync) {
        state_->fullSync();
    } else {
        state_->flushDrawCall();
    }
    return true;
}

bool SceneWalk::walk_frame() {
    prepare_frame_data();
    return walk_prepared_frame(true);
}

bool SceneWalk::walk_frame_without_sync() {
    prepare_frame_data();
    return walk_prepared_frame(false);
}

} // namespace fixture::scene
