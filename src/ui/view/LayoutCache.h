// The formatted pieces of the messages in and near sight, most recently used first, within a
// fixed budget: layouts far out of sight are dropped and made again when needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "ui/view/MessageLayout.h"

namespace quorvel::ui {

/// Which layout: a message and a piece of its text.
struct LayoutKey {
    uint32_t message = 0;
    uint32_t piece = 0;
    bool operator==(const LayoutKey&) const = default;
};

/// A least-recently-used cache of layouts, capped by count and by weight (characters). The
/// newest entry is kept even when it alone is over the budget.
///
/// Example:
///   LayoutCache cache({256, 1 << 21});
///   if (!cache.find(key)) cache.insert(key, std::make_unique<MessageLayout>(...));
class LayoutCache {
  public:
    struct Limits {
        size_t entries = 256;
        size_t weight = size_t{2} << 20;
    };

    explicit LayoutCache(Limits limits) : limits_(limits) {}

    /// The layout for `key`, now the most recently used; nullptr when not cached.
    MessageLayout* find(const LayoutKey& key);
    /// Caches `layout` for `key` (replacing one there), drops the least recently used beyond the
    /// limits, and returns the layout.
    MessageLayout* insert(const LayoutKey& key, std::unique_ptr<MessageLayout> layout);
    /// Drops the layout for `key`, if cached.
    void erase(const LayoutKey& key);
    /// Drops every layout.
    void clear();

    size_t size() const { return entries_.size(); }
    size_t weight() const { return weight_; }
    const Limits& limits() const { return limits_; }

  private:
    struct Hash {
        size_t operator()(const LayoutKey& k) const {
            return std::hash<uint64_t>()((uint64_t{k.message} << 32) | k.piece);
        }
    };
    struct Entry {
        LayoutKey key;
        std::unique_ptr<MessageLayout> layout;
        size_t weight = 0;
    };
    using Order = std::list<Entry>;

    void trim();

    Limits limits_;
    Order order_;  // most recently used first
    std::unordered_map<LayoutKey, Order::iterator, Hash> entries_;
    size_t weight_ = 0;
};

}  // namespace quorvel::ui
