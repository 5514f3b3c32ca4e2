// The heights of a conversation's messages and where each one starts, kept so that changing one
// height, finding a message's top and finding the message at a height each cost O(log n), never a
// walk over every message. No Qt here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::ui {

/// A list of heights (non-negative) with prefix sums: a Fenwick tree over the heights.
///
/// Example:
///   HeightIndex h;
///   h.push_back(30); h.push_back(50);
///   h.top(1);         // 30
///   h.index_at(45);   // 1
///   h.set(0, 10);     // top(1) is now 10
class HeightIndex {
  public:
    /// How many heights the list holds.
    size_t size() const { return heights_.size(); }
    bool empty() const { return heights_.empty(); }

    /// Appends a height.
    void push_back(int64_t height);
    /// Changes height `i`.
    void set(size_t i, int64_t height);
    /// Height `i`.
    int64_t height(size_t i) const { return heights_[i]; }

    /// The sum of the heights before `i` (top(size()) is the total).
    int64_t top(size_t i) const;
    /// The sum of every height.
    int64_t total() const { return top(heights_.size()); }

    /// The index whose span [top(i), top(i) + height(i)) holds `y`: 0 for y below 0, size() - 1
    /// for y at or past the total. Zero heights are skipped. Only for a non-empty list.
    size_t index_at(int64_t y) const;

    /// Empties the list.
    void clear();

  private:
    std::vector<int64_t> heights_;
    std::vector<int64_t> tree_;  // tree_[k - 1] sums heights (k - lowbit(k), k], 1-based k
};

}  // namespace quorvel::ui
