// The game editor's "Configuration" tab: the persistent settings ("vexil.json"), the emulator
// switches and the enhancement switches. The widgets edit the records in place; what they report
// changed is published after the frame (configuration_publication.h).
#include <imgui.h>

#include "vexil/configuration_publication.h"
#include "vexil/emulator_configuration.h"
#include "vexil/game_editor.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"

namespace Vexil::Inspector {

namespace {

// Shown while a chosen value differs from the one in use, so the note goes away when the user
// switches back.
constexpr const char* RestartNote = "You must restart the application for this change to be applied.";

// A combo box over an enumeration; true when an item was chosen.
template <typename Enum>
bool enumCombo(const char* label, Enum& value, const char* const* items, int count) {
    // ImGui::Combo edits an int, so the value goes through a copy and is written back only on a
    // choice. The index is the enumerator's value: `items` must list the names in enumerator
    // order, starting at 0.
    int index = int(value);
    if (ImGui::Combo(label, &index, items, count)) {
        value = Enum(index);
        return true;
    }
    return false;
}

void heading(const char* text) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::Text("%s", text);
    ImGui::Separator();
}

// Offers only the sample counts that colour and depth targets both support. A missing hook counts
// as no support: without `sampleLocations` the combo is greyed out, without a count hook its list
// is empty.
bool drawAntialiasing(UserConfiguration& user, const ConfigurationHooks& hooks) {
    static const char* const Names[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    const bool usable = hooks.sampleLocations && hooks.sampleLocations();
    const uint32_t colorCounts = hooks.colorSampleCounts ? hooks.colorSampleCounts() : 0;
    const uint32_t depthCounts = hooks.depthSampleCounts ? hooks.depthSampleCounts() : 0;
    bool changed = false;
    ImGui::BeginDisabled(!usable);
    const int current = int(user.antialiasing);
    // The mask keeps the lookup inside the four names: a stored 5 shows "MSAA 2X". The loop
    // compares the unmasked value, so no item is then marked as selected.
    if (ImGui::BeginCombo("Antialiasing", Names[current & 3])) {
        for (int i = 0; i < 4; i++) {
            const uint32_t count = UserConfiguration::sampleCountFor(UserConfiguration::Antialiasing(i));
            // A count stays only if its bit is in both masks: colour 0x7 and depth 0x5 leave 0x5,
            // which drops an item whose count is 2.
            if ((colorCounts & depthCounts & count) == 0) {
                continue;
            }
            const bool selected = i == current;
            if (ImGui::Selectable(Names[i], selected)) {
                user.antialiasing = UserConfiguration::Antialiasing(i);
                changed = true;
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        // EndCombo belongs to an opened list only, while EndDisabled must run on every path to
        // balance BeginDisabled.
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    return changed;
}

} // namespace

// Draws the whole tab once per frame. Flags in `changes` are only raised here, so one that is
// already set on entry stays set.
void drawConfigurationTab(State& state, GameEditor& editor, uint32_t runningGraphicsAPI, EditorChanges& changes) {
    UserConfiguration* userRecord = state.context.userConfiguration;
    EmulatorConfiguration* emulator = state.context.emulatorConfiguration;
    EnhancementConfiguration* enhancement = state.context.enhancementConfiguration;
    if (userRecord == nullptr || emulator == nullptr || enhancement == nullptr) {
        return;
    }
    UserConfiguration& user = *userRecord;
    using Config = UserConfiguration;
    // These arrays are indexed by enumerator value, so a new enumerator needs its name at the same
    // position and a larger count in its enumCombo call.
    static const char* const ApiNames[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    static const char* const ResolutionNames[] = {"Original", "Window Integer Scale", "Manual"};
    static const char* const FilteringNames[] = {"Nearest", "Linear", "Pixel Scaling"};
    static const char* const AspectNames[] = {"Original", "Expand", "Manual"};
    static const char* const UpscaleNames[] = {"Original", "Scaled Only", "All"};
    static const char* const RefreshNames[] = {"Original", "Display", "Manual"};
    static const char* const ColorFormatNames[] = {"Standard", "High", "Automatic"};
    static const char* const ResolveNames[] = {"Disabled", "Enabled", "Automatic"};

    heading("User Configuration (persistent)");
    bool& userChanged = changes.user;
    bool& sizeChanged = changes.size;
    // `|=` evaluates its right side even when the flag is already set. With a short-circuiting
    // `||`, the widgets after a changed one would not be drawn in that frame.
    userChanged |= enumCombo("Graphics API", user.graphicsAPI, ApiNames, 4);
    // Tested every frame, not just after a choice. The resolved API is compared, so "Automatic"
    // shows no restart note when it resolves to the API already running.
    if (!Config::isGraphicsAPISupported(user.graphicsAPI)) {
        ImGui::Text("This API is not available on this platform!");
    } else if (uint32_t(Config::resolveGraphicsAPI(user.graphicsAPI)) != runningGraphicsAPI) {
        ImGui::Text("%s", RestartNote);
    }
    if (enumCombo("Resolution Mode", user.resolution, ResolutionNames, 3)) {
        userChanged = sizeChanged = true;
    }
    // The field is drawn only in manual mode, and the mode was edited just above, so it appears in
    // the same frame. A step of 0.0 leaves out the plus and minus buttons.
    if (user.resolution == Config::Resolution::Manual &&
        ImGui::InputDouble("Resolution Multiplier", &user.resolutionMultiplier, 0.0, 0.0, "%.6f")) {
        userChanged = sizeChanged = true;
    }
    userChanged |= ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);
    userChanged |= drawAntialiasing(user, editor.hooks);
    userChanged |= enumCombo("Filtering", user.filtering, FilteringNames, 3);
    if (enumCombo("Aspect Ratio Mode", user.aspectRatio, AspectNames, 3)) {
        userChanged = sizeChanged = true;
    }
    if (user.aspectRatio == Config::AspectRatio::Manual &&
        ImGui::InputDouble("Aspect Ratio", &user.aspectTarget, 0.0, 0.0, "%.6f")) {
        userChanged = sizeChanged = true;
    }
    // Unlike the main aspect ratio, the extended one raises only the user flag, not the size flag.
    userChanged |= enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, AspectNames, 3);
    if (user.extAspectRatio == Config::AspectRatio::Manual) {
        userChanged |= ImGui::InputDouble("Extended GBI Aspect Ratio", &user.extAspectTarget, 0.0, 0.0, "%.6f");
    }
    userChanged |= enumCombo("Upscale 2D Mode", user.upscale2D, UpscaleNames, 3);
    userChanged |= enumCombo("Refresh Rate Mode", user.refreshRate, RefreshNames, 3);
    if (user.refreshRate == Config::RefreshRate::Manual) {
        userChanged |= ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);
    }
    // 3 lies past the three formats 0 to 2 and means that no baseline is taken yet. It must be
    // taken before the combo runs, or a choice made in the first frame would become the baseline
    // and show no note.
    if (editor.initialColorFormat == 3) {
        editor.initialColorFormat = int32_t(user.internalColorFormat);
    }
    userChanged |= enumCombo("Color Format", user.internalColorFormat, ColorFormatNames, 3);
    // With a baseline of 0, choosing 1 shows the note and going back to 0 removes it. "Automatic"
    // is compared as its own value, without being resolved.
    if (int32_t(user.internalColorFormat) != editor.initialColorFormat) {
        ImGui::Text("%s", RestartNote);
    }
    // The hook, when set, is called at once and only on a choice. It takes a bool, so "Enabled"
    // and "Automatic" both pass true.
    if (enumCombo("Hardware Resolve", user.hardwareResolve, ResolveNames, 3)) {
        userChanged = true;
        if (editor.hooks.setHardwareResolve) {
            editor.hooks.setHardwareResolve(user.hardwareResolve != Config::HardwareResolve::Disabled);
        }
    }
    userChanged |= ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
    userChanged |= ImGui::Checkbox("High Performance State", &user.idleWorkActive);

    heading("Emulator Configuration (not persistent)");
    ImGui::Text("Dither");
    ImGui::Indent();
    changes.emulator |= ImGui::Checkbox("Post Blend Noise", &emulator->postBlendNoise);
    changes.emulator |= ImGui::Checkbox("Post Blend Noise Negative", &emulator->postBlendNoiseNegative);
    ImGui::Unindent();
    ImGui::Text("Framebuffer");
    ImGui::Indent();
    changes.emulator |= ImGui::Checkbox("Render to RAM", &emulator->renderToRAM);
    changes.emulator |= ImGui::Checkbox("Copy with GPU", &emulator->copyWithGPU);
    ImGui::Unindent();

    heading("Enhancement Configuration (not persistent)");
    static const char* const PresentationNames[] = {"Console", "Skip Buffering", "Present Early"};
    ImGui::Text("Framebuffer");
    ImGui::Indent();
    // Edits the record without raising `changes.enhancement`, as do "Force Branch" and the two
    // S2DEX boxes; the other enhancement widgets raise it.
    ImGui::Checkbox("Reinterpretation Fix ULS", &enhancement->reinterpretationFixULS);
    ImGui::Unindent();
    ImGui::Text("Presentation");
    ImGui::Indent();
    // ImGui hides the text from "##" on but keeps it in the widget's ID, so the visible label is
    // just "Mode".
    changes.enhancement |= enumCombo("Mode##Presentation", enhancement->presentationMode, PresentationNames, 3);
    changes.enhancement |= ImGui::Checkbox("Remove Black Borders", &enhancement->removeBlackBorders);
    ImGui::Unindent();
    ImGui::Text("Rect");
    ImGui::Indent();
    changes.enhancement |= ImGui::Checkbox("Fix LR with Scissor", &enhancement->fixRectLR);
    ImGui::Unindent();
    ImGui::Text("F3DEX");
    ImGui::Indent();
    ImGui::Checkbox("Force Branch", &enhancement->forceBranch);
    ImGui::Unindent();
    ImGui::Text("S2DEX");
    ImGui::Indent();
    ImGui::Checkbox("Fix Bilerp Mismatch", &enhancement->fixBilerpMismatch);
    ImGui::Checkbox("Framebuffer Fast Path", &enhancement->framebufferFastPath);
    ImGui::Unindent();
    ImGui::Text("Textures");
    ImGui::Indent();
    changes.enhancement |= ImGui::Checkbox("Scale LOD", &enhancement->scaleLOD);
    ImGui::Unindent();
}

} // namespace Vexil::Inspector
