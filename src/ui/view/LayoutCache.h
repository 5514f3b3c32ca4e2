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

/// A least-recently-used cache of layouts. Those in sight are always kept: the owner starts a
/// new look at what is in sight with newSight(), and every layout used since then or during the
/// look before is kept. Of the others, the most recently used are kept within limits of count
/// and weight (characters): layouts far out of sight are dropped and made again when needed.
///
/// Example:
///   LayoutCache cache({32, 16 * 1024});
///   cache.newSight();
///   if (!cache.find(key)) cache.insert(key, std::make_unique<MessageLayout>(...));
class LayoutCache {
  public:
    /// Limits of the layouts kept out of sight.
    struct Limits {
        size_t entries = 32;
        size_t weight = size_t{16} << 10;
    };

    explicit LayoutCache(Limits limits) : limits_(limits) {}

    /// The layout for `key`, now the most recently used and in sight; nullptr when not cached.
    MessageLayout* find(const LayoutKey& key);
    /// The layout for `key` as cached, its use not noted (it is not in sight); nullptr when not
    /// cached.
    MessageLayout* peek(const LayoutKey& key) const;
    /// Caches `layout` for `key` (replacing one there), drops the least recently used out of
    /// sight beyond the limits, and returns the layout.
    MessageLayout* insert(const LayoutKey& key, std::unique_ptr<MessageLayout> layout);
    /// Starts a new look at what is in sight: what the look before used stays, older layouts
    /// are dropped down to the limits.
    void newSight();
    /// Drops the layout for `key`, if cached.
    void erase(const LayoutKey& key);
    /// Drops every layout.
    void clear();

    size_t size() const { return entries_.size(); }
    size_t weight() const { return weight_; }
    /// How many layouts are kept out of sight (not used in this look or the one before).
    size_t sizeOutOfSight() const { return entries_.size() - sightCount_[0] - sightCount_[1]; }
    /// Their weight.
    size_t weightOutOfSight() const { return weight_ - sightWeight_[0] - sightWeight_[1]; }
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
        uint64_t sight = 0;  // the look that last used it
    };
    using Order = std::list<Entry>;

    /// Notes that this look uses `entry`.
    void see(Entry& entry);
    /// 0: this look, 1: the one before, else none.
    int sightOf(const Entry& entry) const;
    void trim();

    Limits limits_;
    Order order_;  // most recently used first (so also by look)
    std::unordered_map<LayoutKey, Order::iterator, Hash> entries_;
    size_t weight_ = 0;
    uint64_t sight_ = 2;
    size_t sightCount_[2] = {0, 0};  // layouts of this look and of the one before
    size_t sightWeight_[2] = {0, 0};
};

}  // namespace quorvel::ui
