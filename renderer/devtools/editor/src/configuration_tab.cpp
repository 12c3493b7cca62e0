// The game editor's "Configuration" tab: the persistent settings ("vexil.json"), the emulator
// switches and the enhancement switches. The widgets edit the records in place; what they report
// changed is published after the frame (configuration_publication.h).
#include <string>

#include <imgui.h>

#include "vexil/configuration_publication.h"
#include "vexil/emulator_configuration.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_item_log.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"

namespace Vexil::Inspector {

namespace {

constexpr const char* RestartNote = "You must restart the application for this change to be applied.";

// A combo box over an enumeration; true when an item was chosen.
template <typename Enum>
bool enumCombo(const char* label, Enum& value, const char* const* items, int count) {
    // The index is the enumerator's value, so the names must stand in enumerator order starting at
    // 0: choosing the third name stores Enum(2).
    int index = int(value);
    if (loggedCombo(label, index, items, count)) {
        value = Enum(index);
        return true;
    }
    return false;
}

// A checkbox, logged in the item log.
bool checkbox(const char* label, bool& value) {
    // The result is kept first because logItem reads Dear ImGui's last-item record and so has to
    // follow its widget directly, before another item is drawn.
    const bool changed = ImGui::Checkbox(label, &value);
    logItem(label);
    return changed;
}

// The number inputs, logged in the item log.
bool inputDouble(const char* label, double& value) {
    // A step of 0.0 leaves out the plus and minus buttons, so the value can only be typed.
    const bool changed = ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f");
    logItem(label);
    return changed;
}

bool inputInt(const char* label, int& value) {
    // The buttons step by 1, or by 100 while Ctrl is held.
    const bool changed = ImGui::InputInt(label, &value, 1, 100);
    logItem(label);
    return changed;
}

void heading(const char* text) {
    ImGui::NewLine();
    ImGui::Separator();
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    ImGui::Text("%s", text);
    ImGui::Separator();
}

// Offers only the sample counts that both the colour and the depth format support. It changes just
// the setting: publishConfiguration later compares the sample count with the one from the start of
// the frame and calls updateMultisampling when they differ.
bool drawAntialiasing(UserConfiguration& user, const ConfigurationHooks& hooks) {
    static const char* const Names[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    // An empty hook counts as "cannot multisample" here and as an empty set of counts below, so a
    // missing answer disables the box instead of calling an empty function.
    const bool usable = hooks.sampleLocations && hooks.sampleLocations();
    const uint32_t colorCounts = hooks.colorSampleCounts ? hooks.colorSampleCounts() : 0;
    const uint32_t depthCounts = hooks.depthSampleCounts ? hooks.depthSampleCounts() : 0;
    bool changed = false;
    ImGui::BeginDisabled(!usable);
    const int current = int(user.antialiasing);
    // The mask keeps the index within the four names whatever the record holds; a value of 5 would
    // show entry 1.
    if (ImGui::BeginCombo("Antialiasing", Names[current & 3])) {
        for (int i = 0; i < 4; i++) {
            const uint32_t count = UserConfiguration::sampleCountFor(UserConfiguration::Antialiasing(i));
            // The counts are bit sets tested against one count: with colour 7 and depth 5, a count
            // of 4 gives 4 and is listed, while a count of 2 gives 0 and is skipped.
            if ((colorCounts & depthCounts & count) == 0) {
                continue;
            }
            const bool selected = i == current;
            if (ImGui::Selectable(Names[i], selected)) {
                user.antialiasing = UserConfiguration::Antialiasing(i);
                changed = true;
            }
            logItem(std::string("Antialiasing/") + Names[i]);
            // Puts the keyboard focus on the current entry when the list opens.
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    logItem("Antialiasing");
    ImGui::EndDisabled();
    return changed;
}

} // namespace

// Draws each widget straight onto the live records and gathers what changed in `changes`, which
// the caller publishes after the frame. Nothing is drawn unless all three records exist, so the
// code below can use them without further checks.
void drawConfigurationTab(State& state, GameEditor& editor, uint32_t runningGraphicsAPI, EditorChanges& changes) {
    UserConfiguration* userRecord = state.context.userConfiguration;
    EmulatorConfiguration* emulator = state.context.emulatorConfiguration;
    EnhancementConfiguration* enhancement = state.context.enhancementConfiguration;
    if (userRecord == nullptr || emulator == nullptr || enhancement == nullptr) {
        return;
    }
    UserConfiguration& user = *userRecord;
    using Config = UserConfiguration;
    static const char* const ApiNames[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    static const char* const ResolutionNames[] = {"Original", "Window Integer Scale", "Manual"};
    static const char* const FilteringNames[] = {"Nearest", "Linear", "Pixel Scaling"};
    static const char* const AspectNames[] = {"Original", "Expand", "Manual"};
    static const char* const UpscaleNames[] = {"Original", "Scaled Only", "All"};
    static const char* const RefreshNames[] = {"Original", "Display", "Manual"};
    static const char* const ColorFormatNames[] = {"Standard", "High", "Automatic"};
    static const char* const ResolveNames[] = {"Disabled", "Enabled", "Automatic"};

    heading("User Configuration (persistent)");
    // References into `changes`, so setting them reports to the caller directly.
    bool& userChanged = changes.user;
    bool& sizeChanged = changes.size;
    // The |= form always evaluates its right side, so every widget is drawn even after an earlier
    // one reported a change; a short-circuiting || would make the later ones vanish for that
    // frame.
    userChanged |= enumCombo("Graphics API", user.graphicsAPI, ApiNames, 4);
    // Checked after the combo, so a new choice is judged in the same frame. The choice is resolved
    // before the comparison, so "Automatic" shows no restart note when it resolves to the API
    // already running.
    if (!Config::isGraphicsAPISupported(user.graphicsAPI)) {
        ImGui::Text("This API is not available on this platform!");
    } else if (uint32_t(Config::resolveGraphicsAPI(user.graphicsAPI)) != runningGraphicsAPI) {
        ImGui::Text("%s", RestartNote);
    }
    // Settings that alter the render size raise both flags; the size flag makes
    // publishConfiguration ask for the framebuffers to be discarded.
    if (enumCombo("Resolution Mode", user.resolution, ResolutionNames, 3)) {
        userChanged = sizeChanged = true;
    }
    // The mode is tested first, so the multiplier field is drawn only in Manual mode, starting in
    // the very frame Manual is chosen.
    if (user.resolution == Config::Resolution::Manual &&
        inputDouble("Resolution Multiplier", user.resolutionMultiplier)) {
        userChanged = sizeChanged = true;
    }
    // The typed number goes into the record unchecked; publishConfiguration validates the record
    // after the frame, before it is shared.
    userChanged |= inputInt("Downsample Multiplier", user.downsampleMultiplier);
    userChanged |= drawAntialiasing(user, editor.hooks);
    userChanged |= enumCombo("Filtering", user.filtering, FilteringNames, 3);
    if (enumCombo("Aspect Ratio Mode", user.aspectRatio, AspectNames, 3)) {
        userChanged = sizeChanged = true;
    }
    if (user.aspectRatio == Config::AspectRatio::Manual && inputDouble("Aspect Ratio", user.aspectTarget)) {
        userChanged = sizeChanged = true;
    }
    userChanged |= enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, AspectNames, 3);
    if (user.extAspectRatio == Config::AspectRatio::Manual) {
        userChanged |= inputDouble("Extended GBI Aspect Ratio", user.extAspectTarget);
    }
    userChanged |= enumCombo("Upscale 2D Mode", user.upscale2D, UpscaleNames, 3);
    userChanged |= enumCombo("Refresh Rate Mode", user.refreshRate, RefreshNames, 3);
    if (user.refreshRate == Config::RefreshRate::Manual) {
        userChanged |= inputInt("Refresh Rate Target", user.refreshRateTarget);
    }
    // The value 3 means "not recorded yet", which no entry of the three-name combo can produce.
    // This must run before the combo, or a choice made in the first frame would be taken for the
    // running format. If 0 was recorded, choosing "High" (1) shows the note and going back to
    // "Standard" removes it.
    if (editor.initialColorFormat == 3) {
        editor.initialColorFormat = int32_t(user.internalColorFormat);
    }
    userChanged |= enumCombo("Color Format", user.internalColorFormat, ColorFormatNames, 3);
    if (int32_t(user.internalColorFormat) != editor.initialColorFormat) {
        ImGui::Text("%s", RestartNote);
    }
    if (enumCombo("Hardware Resolve", user.hardwareResolve, ResolveNames, 3)) {
        userChanged = true;
        // Takes effect now rather than at publication; both Enabled and Automatic pass true, and
        // only Disabled passes false.
        if (editor.hooks.setHardwareResolve) {
            editor.hooks.setHardwareResolve(user.hardwareResolve != Config::HardwareResolve::Disabled);
        }
    }
    userChanged |= checkbox("Three-Point Filtering", user.threePointFiltering);
    userChanged |= checkbox("High Performance State", user.idleWorkActive);

    heading("Emulator Configuration (not persistent)");
    ImGui::Text("Dither");
    ImGui::Indent();
    // The four switches share one flag, since the emulator record is published whole whichever of
    // them changed.
    changes.emulator |= checkbox("Post Blend Noise", emulator->postBlendNoise);
    changes.emulator |= checkbox("Post Blend Noise Negative", emulator->postBlendNoiseNegative);
    ImGui::Unindent();
    ImGui::Text("Framebuffer");
    ImGui::Indent();
    changes.emulator |= checkbox("Render to RAM", emulator->renderToRAM);
    changes.emulator |= checkbox("Copy with GPU", emulator->copyWithGPU);
    ImGui::Unindent();

    heading("Enhancement Configuration (not persistent)");
    static const char* const PresentationNames[] = {"Console", "Skip Buffering", "Present Early"};
    ImGui::Text("Framebuffer");
    ImGui::Indent();
    checkbox("Reinterpretation Fix ULS", enhancement->reinterpretationFixULS);
    ImGui::Unindent();
    ImGui::Text("Presentation");
    ImGui::Indent();
    // Dear ImGui shows only "Mode"; the part from ## on just keeps the widget's ID distinct.
    changes.enhancement |= enumCombo("Mode##Presentation", enhancement->presentationMode, PresentationNames, 3);
    changes.enhancement |= checkbox("Remove Black Borders", enhancement->removeBlackBorders);
    ImGui::Unindent();
    ImGui::Text("Rect");
    ImGui::Indent();
    changes.enhancement |= checkbox("Fix LR with Scissor", enhancement->fixRectLR);
    ImGui::Unindent();
    ImGui::Text("F3DEX");
    ImGui::Indent();
    checkbox("Force Branch", enhancement->forceBranch);
    ImGui::Unindent();
    ImGui::Text("S2DEX");
    ImGui::Indent();
    checkbox("Fix Bilerp Mismatch", enhancement->fixBilerpMismatch);
    checkbox("Framebuffer Fast Path", enhancement->framebufferFastPath);
    ImGui::Unindent();
    ImGui::Text("Textures");
    ImGui::Indent();
    changes.enhancement |= checkbox("Scale LOD", enhancement->scaleLOD);
    ImGui::Unindent();
}

} // namespace Vexil::Inspector
