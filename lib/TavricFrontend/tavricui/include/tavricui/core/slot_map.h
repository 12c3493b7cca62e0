#pragma once
// A slot map: values addressed by 32-bit keys that stay valid while the value lives and fail
// once it is gone, so a handle of a destroyed object is told apart from a live one.
//
// Key: bits 0 to 11 the slot within its page, bits 12 to 19 the page (at most 256 pages,
// 1,048,576 slots), bits 20 to 29 the slot's version, bit 30 a tag the map ignores; bit 31 is
// never set. Values live in pages of 4096 (one allocation each, values then slot records), never
// moved or freed while the map is in use, so a value's address is stable for its whole life.
//
// A freed slot's version moves on, so its old keys fail, and its new key waits in a first-in,
// first-out free list: slots are reused only once more than 64 wait, oldest first, so a stale key
// keeps failing for a while. A slot whose next version would not fit the key's 10 bits is
// retired instead: it is never handed out again.
//
// No lock: the owner guards the map.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace tavricui {

inline constexpr uint32_t slot_key_none = 0xFFFFFFFFu;

template <typename T>
class SlotMap {
public:
    static constexpr uint32_t page_slots = 4096;
    static constexpr uint32_t max_pages = 256;
    static constexpr uint32_t index_mask = 0xFFFFF;
    static constexpr uint32_t version_shift = 20;
    static constexpr uint32_t version_mask = 0x3FF;
    static constexpr uint32_t reuse_after = 64; // free keys that must wait before one is reused

    SlotMap() = default;
    ~SlotMap() { reset(); }
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;

    // Constructs a value in a free slot and answers its key; slot_key_none when every slot is taken.
    template <typename... Args>
    uint32_t insert(Args&&... args) {
        uint32_t index = 0;
        if (free_keys_.size() > reuse_after || (full() && !free_keys_.empty())) {
            index = free_keys_.front() & index_mask;
            free_keys_.pop_front();
        } else if (!full()) {
            if (pages_.empty() || used_in_last_page_ == page_slots) {
                add_page();
            }
            index = static_cast<uint32_t>(pages_.size() - 1) * page_slots + used_in_last_page_++;
            record(index).version = 1;
            highest_index_ = std::max(highest_index_, index);
        } else {
            return slot_key_none;
        }
        SlotRecord& r = record(index);
        ::new (slot_storage(index)) T(std::forward<Args>(args)...);
        r.free = 0;
        ++size_;
        return make_key(index, r.version);
    }

    // The value of a live key, else null. Bit 30 plays no part.
    T* find(uint32_t key) {
        const uint32_t index = key & index_mask;
        if (key == slot_key_none || pages_.empty() || index > highest_index_ || (index / page_slots) >= pages_.size()) {
            return nullptr;
        }
        const SlotRecord& r = record(index);
        if (r.free || r.version != ((key >> version_shift) & version_mask)) {
            return nullptr;
        }
        return value_ptr(index);
    }

    // The value in the slot a key addresses, whatever the key's version: for a key just made by
    // insert on the same thread. Null when the slot holds no value.
    T* at_slot(uint32_t key) {
        const uint32_t index = key & index_mask;
        if (key == slot_key_none || pages_.empty() || index > highest_index_ || (index / page_slots) >= pages_.size() ||
            record(index).free) {
            return nullptr;
        }
        return value_ptr(index);
    }

    // Takes the value of a live key out of its slot and frees the slot; nothing for a key that
    // names no value.
    std::optional<T> erase(uint32_t key) {
        T* value = find(key);
        if (!value) {
            return std::nullopt;
        }
        const uint32_t index = key & index_mask;
        std::optional<T> taken(std::move(*value));
        value->~T();
        SlotRecord& r = record(index);
        r.free = 1;
        ++r.version;
        --size_;
        if (r.version <= version_mask) {
            free_keys_.push_back(make_key(index, r.version));
        }
        return taken;
    }

    // The key of the value in slot `index`, or slot_key_none when the slot holds none. Walking
    // 0 to highest_index() visits the live values in slot order.
    uint32_t key_at(uint32_t index) const {
        if (pages_.empty() || index > highest_index_ || (index / page_slots) >= pages_.size() || record(index).free) {
            return slot_key_none;
        }
        return make_key(index, record(index).version);
    }

    uint32_t size() const { return size_; }
    uint32_t highest_index() const { return highest_index_; }
    bool empty() const { return size_ == 0; }

    // Destroys every value in slot order and forgets every slot: the next key is the first again.
    void reset() {
        for (uint32_t i = 0; !pages_.empty() && i <= highest_index_; ++i) {
            if (!record(i).free) {
                value_ptr(i)->~T();
                record(i).free = 1;
            }
        }
        for (std::byte* page : pages_) {
            ::operator delete(page, std::align_val_t(page_alignment));
        }
        pages_.clear();
        free_keys_.clear();
        used_in_last_page_ = 0;
        highest_index_ = 0;
        size_ = 0;
    }

private:
    struct SlotRecord {
        uint16_t version;
        uint8_t free;
    };
    static constexpr size_t page_alignment = alignof(T) > 16 ? alignof(T) : 16;
    static constexpr size_t records_offset =
        (sizeof(T) * page_slots + alignof(SlotRecord) - 1) / alignof(SlotRecord) * alignof(SlotRecord);
    static constexpr size_t page_bytes = records_offset + sizeof(SlotRecord) * page_slots;

    static uint32_t make_key(uint32_t index, uint32_t version) {
        return index | ((version & version_mask) << version_shift);
    }
    bool full() const { return pages_.size() == max_pages && used_in_last_page_ == page_slots; }

    void add_page() {
        auto* page = static_cast<std::byte*>(::operator new(page_bytes, std::align_val_t(page_alignment)));
        auto* records = reinterpret_cast<SlotRecord*>(page + records_offset);
        for (uint32_t i = 0; i < page_slots; ++i) {
            ::new (static_cast<void*>(records + i)) SlotRecord{0, 1};
        }
        pages_.push_back(page);
        used_in_last_page_ = 0;
    }
    void* slot_storage(uint32_t index) const { return pages_[index / page_slots] + sizeof(T) * (index % page_slots); }
    T* value_ptr(uint32_t index) const { return std::launder(static_cast<T*>(slot_storage(index))); }
    SlotRecord& record(uint32_t index) const {
        return reinterpret_cast<SlotRecord*>(pages_[index / page_slots] + records_offset)[index % page_slots];
    }

    std::vector<std::byte*> pages_;
    std::deque<uint32_t> free_keys_;
    uint32_t used_in_last_page_ = 0;
    uint32_t highest_index_ = 0;
    uint32_t size_ = 0;
};

} // namespace tavricui
