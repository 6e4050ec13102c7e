#include "ResponseText.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "HexDump.h"

namespace korvanel {

namespace {

// Storage comes from the system in large, lazily touched mappings that grow in place or move
// without copying (mremap), with huge pages where the system offers them: a long reply then
// costs neither repeated copies nor a page fault for every 4 KiB.
constexpr std::size_t kInitialCapacity = std::size_t{2} << 20;

std::atomic<std::uint64_t> g_nextId{1};

void AdviseHugePages(void* data, std::size_t size) {
    madvise(data, size, MADV_HUGEPAGE);
}

}  // namespace

ResponseText::ResponseText(std::size_t budgetRows)
    : m_nBudgetChars(budgetRows * kHexDumpRowLength), m_nId(g_nextId.fetch_add(1)) {}

ResponseText::~ResponseText() {
    if (m_pData != nullptr) {
        munmap(m_pData, m_nCapacity);
    }
}

void ResponseText::Grow(std::size_t needed) {
    std::size_t capacity = std::max(m_nCapacity, kInitialCapacity);
    while (capacity < needed) {
        capacity *= 2;
    }
    void* data = m_pData == nullptr
                     ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0)
                     : mremap(m_pData, m_nCapacity, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    AdviseHugePages(data, capacity);
    m_pData = static_cast<char*>(data);
    m_nCapacity = capacity;
}

char* ResponseText::Reserve(std::size_t count) {
    if (m_nCapacity - m_nSize < count) {
        Grow(m_nSize + count);
    }
    return m_pData + m_nSize;
}

void ResponseText::Commit(std::size_t count) {
    m_nSize += count;
    m_nAppended += count;
    if (m_nSize <= m_nBudgetChars) {
        return;
    }
    // Drop whole rows down to seven eighths of the budget, so that dropping stays rare.
    const std::size_t keep = m_nBudgetChars - m_nBudgetChars / 8;
    std::size_t drop = m_nSize - keep;
    drop += (kHexDumpRowLength - drop % kHexDumpRowLength) % kHexDumpRowLength;
    drop = std::min(drop, m_nSize);
    std::memmove(m_pData, m_pData + drop, m_nSize - drop);
    m_nSize -= drop;
    m_nDropped += drop;
}

void ResponseText::Append(std::string_view text) {
    if (text.empty()) {
        return;
    }
    std::memcpy(Reserve(text.size()), text.data(), text.size());
    Commit(text.size());
}

}  // namespace korvanel
