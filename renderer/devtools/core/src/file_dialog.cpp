/*
 * Shows folder, open and save dialogs through a replaceable provider and returns the chosen path.
 * The three public pickers lead to one function, which keeps dialogOpen set while the provider
 * runs. An empty path stands for every outcome without a choice, including a missing provider.
 */
#include "vexil/file_dialog.h"

#include "platform/log.h"

namespace Vexil {

FileDialog::FileDialog(std::shared_ptr<platform::FileDialogProvider> provider) : provider_(std::move(provider)) {}

void FileDialog::init() {
    // A provider given to the constructor is kept; after quit has released it, a further init
    // installs the zenity one instead.
    if (provider_ == nullptr) {
        provider_ = std::make_shared<platform::ZenityFileDialog>();
    }
    unavailableReported_.store(false, std::memory_order_relaxed);
}

void FileDialog::quit() { provider_.reset(); }

std::filesystem::path FileDialog::pickFolder() { return show(platform::FileDialogKind::Folder, {}); }

std::filesystem::path FileDialog::openFile(const std::vector<Filter>& filters) {
    return show(platform::FileDialogKind::Open, filters);
}

std::filesystem::path FileDialog::saveFile(const std::vector<Filter>& filters) {
    return show(platform::FileDialogKind::Save, filters);
}

std::filesystem::path FileDialog::show(platform::FileDialogKind kind, const std::vector<Filter>& filters) {
    dialogOpen.exchange(true, std::memory_order_acq_rel);
    std::filesystem::path chosen;
    if (provider_ != nullptr) {
        platform::FileDialogRequest request;
        request.kind = kind;
        for (const Filter& filter : filters) {
            request.filters.push_back({filter.name, filter.extensions});
        }
        const platform::FileDialogResult result = provider_->show(request);
        // Only the first path is returned, even if the provider reports several.
        if (result.status == platform::FileDialogStatus::Chosen && !result.paths.empty()) {
            chosen = result.paths.front();
        } else if (result.status == platform::FileDialogStatus::NotAvailable &&
                   !unavailableReported_.exchange(true, std::memory_order_relaxed)) {
            // The exchange lets just one caller through, so the warning appears once until init
            // resets the flag.
            platform::log_warning("inspector",
                                  "Vexil: the inspector's file dialogs need zenity, which is not installed.");
        }
    }
    dialogOpen.exchange(false, std::memory_order_acq_rel);
    return chosen;
}

} // namespace Vexil
