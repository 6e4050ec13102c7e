#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvanel {

// The dump rows of a reply, kept to at most this many: 64 MiB of received bytes. Past it the
// oldest rows are dropped; the capture file and the counts still receive every byte.
inline constexpr std::size_t kResponseTextBudgetRows = std::size_t{1} << 22;

// A worker's response text: the dump rows of everything it received, in order, as the
// response view shows them. The rows are pure ASCII, so the text is kept as 8-bit characters.
// It only grows, except that once it holds more than its budget of rows the oldest rows are
// dropped, an eighth of the budget at a time. Appended() and Dropped() count characters since
// the text began, so that a view can follow it by its changes alone.
class ResponseText {
public:
    explicit ResponseText(std::size_t budgetRows = kResponseTextBudgetRows);
    ~ResponseText();
    ResponseText(const ResponseText&) = delete;
    ResponseText& operator=(const ResponseText&) = delete;

    // Makes room for `count` more characters and returns where they go; Commit() adds them.
    char* Reserve(std::size_t count);
    // Adds the `count` characters written after the text, then drops rows past the budget.
    void Commit(std::size_t count);
    void Append(std::string_view text);

    std::string_view Text() const { return {m_pData, m_nSize}; }
    // The characters from `from` (counted as Appended() counts, at least Dropped()) to the end.
    std::string_view TextSince(std::uint64_t from) const {
        return Text().substr(static_cast<std::size_t>(from - m_nDropped));
    }
    std::uint64_t Appended() const { return m_nAppended; }
    std::uint64_t Dropped() const { return m_nDropped; }
    // Tells this text apart from every other one made in the process.
    std::uint64_t Id() const { return m_nId; }

private:
    void Grow(std::size_t needed);

    std::size_t m_nBudgetChars;
    char* m_pData = nullptr;
    std::size_t m_nSize = 0;
    std::size_t m_nCapacity = 0;
    std::uint64_t m_nAppended = 0;
    std::uint64_t m_nDropped = 0;
    std::uint64_t m_nId;
};

}  // namespace korvanel
