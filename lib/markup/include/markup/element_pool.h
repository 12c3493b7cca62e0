// Memory for the elements of a context's documents.
//
// Elements the parser and `ElementDocument::create_element` make are laid one after another in
// large blocks, each document filling a block of its own (its arena), rather than one heap
// allocation each. A block counts the elements living in it; when the last of them goes (the
// document was unloaded, or its content replaced) the block comes back to the pool, which keeps
// up to `kept_limit()` bytes of such blocks for the next documents: a menu opened again builds
// in memory the process already has instead of faulting its pages in anew. Blocks beyond the
// limit go back to the heap. Elements may outlive their document and even the context: a
// block still holding elements when the pool goes is let go by its last element.
//
// Used by one thread at a time, as the context is (see context.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace markup {

class ElementPool {
public:
    // Room for about two thousand elements.
    static constexpr std::size_t block_size = std::size_t{2} << 20;
    static constexpr std::size_t default_kept_limit = std::size_t{128} << 20;

    struct Block;
    // Where one document places its elements: the block being filled.
    struct Arena {
        Block* block = nullptr;
    };

    explicit ElementPool(std::size_t kept_limit = default_kept_limit);
    ~ElementPool();
    ElementPool(const ElementPool&) = delete;
    ElementPool& operator=(const ElementPool&) = delete;

    // Room for an object of `size` bytes in `arena`'s block (a new block when it is full).
    // Objects too large for a block come from the heap. Never null (throws std::bad_alloc).
    void* allocate(Arena& arena, std::size_t size);
    // Room on the heap, freed by `release` like the rest.
    static void* allocate_on_heap(std::size_t size);
    // Frees what allocate or allocate_on_heap answered.
    static void release(void* object);
    // The arena's document is gone: its block is filled no further, and comes back to the pool
    // once its elements are gone.
    void close(Arena& arena);

    // Bytes of empty blocks kept for later documents, and the most it keeps.
    std::size_t kept_bytes() const { return kept_count_ * block_size; }
    std::size_t kept_limit() const { return kept_limit_; }
    void set_kept_limit(std::size_t bytes);
    // Blocks holding elements or being filled.
    std::size_t blocks_in_use() const { return in_use_; }
    // Blocks taken from the heap since the pool was made (those taken again from the kept ones: not counted).
    std::size_t blocks_mapped() const { return mapped_; }

private:
    Block* take_block();
    void give_back(Block* block);
    void trim_to_limit();
    static void free_block(Block* block);

    std::size_t kept_limit_;
    Block* kept_ = nullptr; // empty blocks, a list through Block::next
    std::size_t kept_count_ = 0;
    std::size_t in_use_ = 0;
    std::size_t mapped_ = 0;
    Block* in_use_list_ = nullptr; // blocks in use, a list through next/prev (orphaned when the pool goes)
};

} // namespace markup
