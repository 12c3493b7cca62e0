/*
 * Holds a list of function indexes that needs no heap memory until its second entry, and fills the
 * dependency, import, event and callback tables of a CodeContext. Entries are appended, and their
 * position serves as the index that later registrations refer to. A dependency therefore has to be
 * registered before its events, and an event before a callback can carry its index.
 */
#include "n64tavric/code_context.h"

#include <algorithm>
#include <utility>

namespace N64Tavric {

FunctionIndexes::FunctionIndexes(const FunctionIndexes& other) { *this = other; }

FunctionIndexes& FunctionIndexes::operator=(const FunctionIndexes& other) {
    if (this == &other) {
        return *this;
    }
    first_ = other.first_;
    size_ = other.size_;
    // A copy is sized to its contents, so the next push_back on a copied array reallocates.
    capacity_ = other.more_ ? other.size_ : 0;
    more_.reset();
    if (other.more_) {
        more_ = std::make_unique<uint64_t[]>(capacity_);
        std::copy(other.begin(), other.end(), more_.get());
    }
    return *this;
}

FunctionIndexes::FunctionIndexes(FunctionIndexes&& other) noexcept { *this = std::move(other); }

FunctionIndexes& FunctionIndexes::operator=(FunctionIndexes&& other) noexcept {
    first_ = other.first_;
    more_ = std::move(other.more_);
    // Zeroing the size leaves the source an empty list that can be filled again.
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void FunctionIndexes::push_back(uint64_t index) {
    if (size_ == 0) {
        first_ = index;
    } else {
        // The array holds the whole list, first entry included, so the second push copies one
        // entry and writes at position 1. Capacity goes 4, 8, 16; a copy holding 5 grows to 10.
        if (!more_ || size_ == capacity_) {
            const uint32_t capacity = std::max<uint32_t>(4, 2 * capacity_);
            auto grown = std::make_unique<uint64_t[]>(capacity);
            std::copy(begin(), end(), grown.get());
            more_ = std::move(grown);
            capacity_ = capacity;
        }
        more_[size_] = index;
    }
    size_++;
}

bool FunctionIndexes::operator==(const std::vector<uint64_t>& indexes) const {
    return std::equal(begin(), end(), indexes.begin(), indexes.end());
}

bool CodeContext::register_dependency(const std::string& mod_id) {
    const uint64_t index = dependencies.size();
    if (!dependency_index_of.try_emplace(mod_id, index).second) {
        return false;
    }
    dependencies.push_back(mod_id);
    // Keeps one name map per dependency, at the same index; register_dependency_event checks only
    // the size of dependencies before indexing here.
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
    // A known name keeps its earlier index; with 3 events listed, a new one gets 3.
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
