// The unit test program's own array allocation: operator new[] and
// delete[] replaced by ones that remember the blocks they hand out, so that
// a test can tell how large the array behind a pointer is without a
// sanitizer. Only the program's new[] comes here; containers allocate
// through operator new.
#include <atomic>
#include <cstdlib>
#include <new>

#include "sim_support.h"

// Room behind every block, more than the widest walk writes past a table of
// one slot, so that such a write lands here and the size check reports it
// instead of the heap's damage ending the program first. AddressSanitizer
// reports the write itself, so it gets the bare block.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZED  // clang's way of saying so
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ADDRESS_SANITIZED)
static constexpr size_t slack = 0;
#else
static constexpr size_t slack = 4096;
#endif

struct ArrayBlock {
    const char* start;
    size_t bytes;
};

static ArrayBlock blocks[64];  // the latest live blocks; older ones are forgotten
static unsigned nextBlock;

// Held only for a few loads and stores; a spin lock needs nothing of the
// thread library, whichever one the toolchain has.
static std::atomic_flag blocksBusy = ATOMIC_FLAG_INIT;

static void LockBlocks()
{
    while (blocksBusy.test_and_set(std::memory_order_acquire)) {
    }
}

static void UnlockBlocks() { blocksBusy.clear(std::memory_order_release); }

void* operator new[](size_t bytes)
{
    void* block = std::malloc(bytes + slack > 0 ? bytes + slack : 1);
    if (!block) throw std::bad_alloc();
    LockBlocks();
    blocks[nextBlock++ % 64] = ArrayBlock{static_cast<const char*>(block), bytes};
    UnlockBlocks();
    return block;
}

void operator delete[](void* block) noexcept
{
    if (!block) return;
    LockBlocks();
    for (ArrayBlock& known : blocks)
        if (known.start == block) known = ArrayBlock{};
    UnlockBlocks();
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept { operator delete[](block); }

size_t ArrayBytesFrom(const void* address)
{
    const char* at = static_cast<const char*>(address);
    size_t bytes = 0;
    LockBlocks();
    for (const ArrayBlock& known : blocks)
        if (known.start && known.start <= at && at < known.start + known.bytes) bytes = size_t(known.start + known.bytes - at);
    UnlockBlocks();
    return bytes;
}
