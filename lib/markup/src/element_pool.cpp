#include "markup/element_pool.h"

#include <cstdlib>
#include <new>

namespace markup {

// A block's bookkeeping sits at its start; the objects follow, each after a header naming its
// block (null for one on the heap).
struct ElementPool::Block {
    ElementPool* pool; // null once the pool is gone: the last object frees the block
    Block* next;
    Block* prev;
    std::size_t used; // bytes from the block's start
    std::size_t live; // objects not yet released
    bool filling;     // an arena places objects in it
};

namespace {

constexpr std::size_t object_header = 16;
constexpr std::size_t block_header = (sizeof(ElementPool::Block) + 15) & ~std::size_t{15};

ElementPool::Block*& owner_of(void* object) {
    return *reinterpret_cast<ElementPool::Block**>(static_cast<char*>(object) - object_header);
}

} // namespace

ElementPool::ElementPool(std::size_t kept_limit) : kept_limit_(kept_limit) {}

ElementPool::~ElementPool() {
    while (kept_) {
        Block* b = kept_;
        kept_ = b->next;
        free_block(b);
    }
    // Blocks still holding elements are freed by their last one.
    for (Block* b = in_use_list_; b;) {
        Block* next = b->next;
        b->pool = nullptr;
        b->filling = false;
        if (b->live == 0) free_block(b);
        b = next;
    }
}

void* ElementPool::allocate(Arena& arena, std::size_t size) {
    const std::size_t need = ((size + 15) & ~std::size_t{15}) + object_header;
    if (need > block_size - block_header) return allocate_on_heap(size);
    Block* b = arena.block;
    if (!b || b->used + need > block_size) {
        close(arena);
        b = take_block();
        b->filling = true;
        arena.block = b;
    }
    char* at = reinterpret_cast<char*>(b) + b->used;
    b->used += need;
    ++b->live;
    void* object = at + object_header;
    owner_of(object) = b;
    return object;
}

void* ElementPool::allocate_on_heap(std::size_t size) {
    void* raw = std::malloc(size + object_header);
    if (!raw) throw std::bad_alloc();
    void* object = static_cast<char*>(raw) + object_header;
    owner_of(object) = nullptr;
    return object;
}

void ElementPool::release(void* object) {
    if (!object) return;
    Block* b = owner_of(object);
    if (!b) {
        std::free(static_cast<char*>(object) - object_header);
        return;
    }
    if (--b->live > 0) return;
    if (b->filling)
        b->used = block_header; // empty while its arena still fills it: filled again from the start
    else if (b->pool)
        b->pool->give_back(b);
    else
        free_block(b);
}

void ElementPool::close(Arena& arena) {
    Block* b = arena.block;
    arena.block = nullptr;
    if (!b) return;
    b->filling = false;
    if (b->live == 0) give_back(b);
}

void ElementPool::set_kept_limit(std::size_t bytes) {
    kept_limit_ = bytes;
    trim_to_limit();
}

ElementPool::Block* ElementPool::take_block() {
    Block* b = kept_;
    if (b) {
        kept_ = b->next;
        --kept_count_;
    } else {
        // From the heap: a context made after another one was let go builds in the memory that
        // one gave back to the process.
        void* memory = std::malloc(block_size);
        if (!memory) throw std::bad_alloc();
        b = static_cast<Block*>(memory);
        ++mapped_;
    }
    *b = Block{this, in_use_list_, nullptr, block_header, 0, false};
    if (in_use_list_) in_use_list_->prev = b;
    in_use_list_ = b;
    ++in_use_;
    return b;
}

void ElementPool::give_back(Block* b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        in_use_list_ = b->next;
    if (b->next) b->next->prev = b->prev;
    --in_use_;
    b->next = kept_;
    b->prev = nullptr;
    kept_ = b;
    ++kept_count_;
    trim_to_limit();
}

void ElementPool::trim_to_limit() {
    while (kept_ && kept_count_ * block_size > kept_limit_) {
        Block* b = kept_;
        kept_ = b->next;
        --kept_count_;
        free_block(b);
    }
}

void ElementPool::free_block(Block* b) { std::free(b); }

} // namespace markup
