#include "n64tavric/code_context.h"

#include <utility>

namespace N64Tavric {

bool CodeContext::register_dependency(const std::string& mod_id) {
    const uint64_t index = dependencies.size();
    if (!dependency_index_of.try_emplace(mod_id, index).second) {
        return false;
    }
    dependencies.push_back(mod_id);
    dependency_event_index_of.emplace_back();
    return true;
}

void CodeContext::register_import(std::string name, uint64_t dependency_index) {
    imports.push_back(ImportEntry{std::move(name), dependency_index});
}

bool CodeContext::register_dependency_event(const std::string& name, uint64_t dependency_index, uint64_t& event_index) {
    if (dependency_index >= dependencies.size()) {
        return false;
    }
    auto& by_name = dependency_event_index_of[dependency_index];
    const auto [it, added] = by_name.try_emplace(name, dependency_events.size());
    event_index = it->second;
    if (added) {
        dependency_events.push_back(DependencyEvent{dependency_index, name});
    }
    return true;
}

bool CodeContext::register_callback(uint64_t dependency_event_index, uint64_t function_index) {
    callbacks.push_back(EventCallback{function_index, dependency_event_index});
    return true;
}

void CodeContext::register_event(std::string name) { events.push_back(std::move(name)); }

} // namespace N64Tavric
