// The game editor's "Textures" tab: the loaded texture packs, the editable pack's defaults, the
// pack buttons and texture dumping; and the actions of its buttons, whose dialogs run after the
// frame.
#include <fstream>
#include <vector>

#include <imgui.h>

#include "vexil/game_editor.h"
#include "vexil/imgui_item_log.h"
#include "vexil/raster_shader.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"

namespace Vexil::Inspector {

namespace {

constexpr const char* EditOnlyInFolder =
    "Properties can only be edited when loading a texture pack as a single directory.";

// A button, logged in the item log; true when pressed.
bool loggedButton(const char* label) {
    const bool pressed = ImGui::Button(label);
    // The log reads the last item's rectangle, so nothing may be drawn between the button and this
    // call.
    logItem(label);
    return pressed;
}

std::vector<FileDialog::Filter> packFilter() { return {FileDialog::Filter("QPZ Files", "qpz")}; }

// In C++20 u8string returns char8_t text, which does not convert to std::string, so it is copied
// unit by unit. Dear ImGui expects UTF-8, while path::string would give the native narrow encoding
// on Windows.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// Only queues the dialog; the pack is loaded by the apply action once a path comes back. The
// action holds the cache by reference, so the cache must still exist then. An empty path loads
// nothing.
void requestLoadPack(GameEditor& editor, TextureCache& cache, bool folder) {
    InspectorDialogRequest request;
    request.kind = folder ? InspectorDialogRequest::Kind::PickFolder : InspectorDialogRequest::Kind::OpenFile;
    if (!folder) {
        request.filters = packFilter();
    }
    request.apply = [&cache](const std::filesystem::path& chosen) {
        if (!chosen.empty()) {
            cache.loadReplacementDirectory(ReplacementDirectory{chosen, ""});
        }
    };
    editor.requestDialog(std::move(request));
}

// Gathers packs one dialog at a time until a dialog returns an empty path, then loads them
// together in a single call. Choosing A, then B, then nothing loads a list of two in that order;
// an empty first path leaves the cache untouched.
void requestLoadPacks(GameEditor& editor, TextureCache& cache, bool folders) {
    InspectorDialogRequest request;
    request.kind = folders ? InspectorDialogRequest::Kind::PickFolder : InspectorDialogRequest::Kind::OpenFile;
    if (!folders) {
        request.filters = packFilter();
    }
    // The flag is captured by value because the parameter is gone by the time the action runs; the
    // editor and the cache are references and must outlive the request.
    request.apply = [&editor, &cache, folders](const std::filesystem::path& first) {
        std::vector<ReplacementDirectory> packs;
        for (std::filesystem::path chosen = first; !chosen.empty();) {
            packs.push_back(ReplacementDirectory{chosen, ""});
            // The next dialog runs here too, still outside the inspector lock.
            chosen = folders ? editor.fileDialog().pickFolder() : editor.fileDialog().openFile(packFilter());
        }
        if (!packs.empty()) {
            cache.loadReplacementDirectories(packs);
        }
    };
    editor.requestDialog(std::move(request));
}

// A non-empty dumpDirectory is what marks dumping as on, so clearing it stops the dump at once,
// without a dialog.
void toggleTextureDumping(State& state, GameEditor& editor) {
    if (!state.textureBridge.dumpDirectory.empty()) {
        state.textureBridge.dumpDirectory.clear();
        return;
    }
    InspectorDialogRequest request;
    request.kind = InspectorDialogRequest::Kind::PickFolder;
    // An empty path is stored as it is, which leaves dumping off. The set of dumped hashes is
    // emptied so that a new choice of folder starts with no texture counted as already dumped.
    request.apply = [&state](const std::filesystem::path& chosen) {
        state.textureBridge.dumpDirectory = chosen;
        state.textureManager.dumpedHashSet.clear();
    };
    editor.requestDialog(std::move(request));
}

// Copies the texture's bytes now, while the cache lock is held, because the dialog runs later,
// when the slot may no longer hold that texture. No dialog is requested if the hash has no
// texture.
void requestTMEMDump(GameEditor& editor, TextureCache& cache, uint64_t hash, uint64_t time) {
    std::vector<uint8_t> bytes;
    // Kept apart from bytes.empty(), so a texture that was found but has no bytes still gets its
    // dialog.
    bool held = false;
    cache.incrementLock();
    uint32_t slot = 0;
    if (cache.useTextureIndex(hash, time, slot)) {
        if (const Texture* texture = cache.getTexture(slot); texture != nullptr) {
            bytes = texture->bytesTMEM;
            held = true;
        }
    }
    // Reached on both outcomes of the lookup, which keeps the lock count balanced; an early return
    // added above would break that.
    cache.decrementLock();
    if (!held) {
        return;
    }
    InspectorDialogRequest request;
    request.kind = InspectorDialogRequest::Kind::SaveFile;
    request.filters = {FileDialog::Filter("BIN Files", "bin")};
    request.apply = [bytes = std::move(bytes)](const std::filesystem::path& chosen) {
        if (chosen.empty()) {
            return;
        }
        // Binary mode keeps Windows from expanding each 0x0A byte into two bytes.
        std::ofstream file(chosen, std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    };
    editor.requestDialog(std::move(request));
}

void requestShaderDump(GameEditor& editor, const ShaderDescription& description, bool pixel) {
    // The text is generated before the request is queued, so the action owns a copy of the one
    // stage it needs and the description need not outlive this call.
    const RasterShaderText texts = RasterShader::generateShaderText(description);
    InspectorDialogRequest request;
    request.kind = InspectorDialogRequest::Kind::SaveFile;
    request.filters = {FileDialog::Filter("HLSL", "hlsl")};
    request.apply = [text = pixel ? texts.pixelText : texts.vertexText](const std::filesystem::path& chosen) {
        if (chosen.empty()) {
            return;
        }
        std::ofstream file(chosen, std::ios::trunc);
        if (file) {
            file << text;
        }
    };
    editor.requestDialog(std::move(request));
}

void drawTexturesTab(State& state, GameEditor& editor) {
    TextureCache* cache = state.context.textureCache;
    if (cache == nullptr) {
        return;
    }
    // This snapshot is used for the whole draw, so changes made through the cache further down do
    // not alter it until the next draw.
    const ReplacementQuery packs = cache->queryReplacements(0);
    for (const ReplacementDirectory& directory : packs.directories) {
        ImGui::Text("Texture replacement path: %s", utf8(directory.dirOrZipPath).c_str());
    }
    if (!packs.directories.empty()) {
        // Must be matched by the EndDisabled below, so no return may be added between the two.
        ImGui::BeginDisabled(!packs.singleDirectory);
        // The combo edits an int, which is cast back to the enumeration when an entry is chosen:
        // "Half" is index 1 and becomes ReplacementShift(1). The names therefore have to stay in
        // the enumeration's order, here and for the operation below.
        int shift = int(packs.defaultShift);
        static const char* const ShiftNames[] = {"None", "Half"};
        if (loggedCombo("Default Shift", shift, ShiftNames, 2)) {
            cache->setReplacementDefaultShift(ReplacementShift(shift));
        }
        int operation = int(packs.defaultOperation);
        static const char* const OperationNames[] = {"Preload", "Stream", "Stall"};
        if (loggedCombo("Default Operation", operation, OperationNames, 3)) {
            cache->setReplacementDefaultOperation(ReplacementOperation(operation));
        }
        // Asks the cache again instead of reading the snapshot, which still holds the operation
        // from before a choice in the combo above.
        if (cache->queryReplacements(0).defaultOperation != ReplacementOperation::Stream) {
            ImGui::Text("Operation modes other than 'Stream' are not good for performance.");
            ImGui::Text("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!packs.singleDirectory) {
            ImGui::Text("%s", EditOnlyInFolder);
        }
    }
    // An empty child that serves as a spacer: the negative height makes it fill the space down to
    // 64 pixels above the bottom, leaving room for the button rows.
    ImGui::BeginChild("##textureReplacements", ImVec2(0, -64));
    ImGui::EndChild();

    const bool loadPack = loggedButton("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = loggedButton("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = loggedButton("Save directory");
    ImGui::SameLine();
    const bool dumping = !state.textureBridge.dumpDirectory.empty();
    const bool dump = loggedButton(dumping ? "Stop dumping textures" : "Start dumping textures");
    ImGui::SameLine();
    // The buttons were all drawn before any result is acted on, so a press does not cut the row
    // short for that frame.
    if (loadPack) {
        requestLoadPack(editor, *cache, false);
    } else if (loadDirectory) {
        requestLoadPack(editor, *cache, true);
    } else if (saveDirectory) {
        cache->saveReplacementDatabase();
    } else if (dump) {
        toggleTextureDumping(state, editor);
    }
    if (packs.singleDirectory) {
        ImGui::SameLine();
        if (loggedButton("Remove unused entries")) {
            cache->pruneReplacementDatabase();
        }
    }
    if (!packs.directories.empty()) {
        ImGui::SameLine();
        if (loggedButton("Unload textures")) {
            cache->clearReplacements();
        }
    }
    // Ends the row that the last SameLine may have left open, so the multiple-pack buttons start
    // on a line of their own.
    ImGui::NewLine();
    const bool loadPacks = loggedButton("Load packs");
    ImGui::SameLine();
    const bool loadDirectories = loggedButton("Load directories");
    ImGui::SameLine();
    if (loadPacks) {
        requestLoadPacks(editor, *cache, false);
    } else if (loadDirectories) {
        requestLoadPacks(editor, *cache, true);
    }
}

} // namespace Vexil::Inspector
