/*
 * Keeps layouts in a list ordered by last use, with a map from key to list node, and tags each
 * entry with the look that last used it. Running tallies of this look's and the previous look's
 * entries give the out-of-sight size and weight without a scan, and trim drops from the list's
 * tail only while one of those exceeds its limit.
 */
#include "ui/view/LayoutCache.h"

namespace quorvel::ui {

// With sight_ at 5, tags 5, 4 and 3 give 0, 1 and -1; sight_ starts at 2, so the tag of 0 a new
// entry carries never counts as in sight.
int LayoutCache::sightOf(const Entry& entry) const {
    if (entry.sight == sight_) return 0;
    if (entry.sight + 1 == sight_) return 1;
    return -1;
}

// Moves the entry's count and weight from the previous look's tally into this look's; an older
// entry was in neither tally, so it is only added.
void LayoutCache::see(Entry& entry) {
    const int was = sightOf(entry);
    if (was == 0) return;
    if (was == 1) {
        --sightCount_[1];
        sightWeight_[1] -= entry.weight;
    }
    entry.sight = sight_;
    ++sightCount_[0];
    sightWeight_[0] += entry.weight;
}

MessageLayout* LayoutCache::find(const LayoutKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    see(*it->second);
    return it->second->layout.get();
}

MessageLayout* LayoutCache::peek(const LayoutKey& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second->layout.get();
}

MessageLayout* LayoutCache::insert(const LayoutKey& key, std::unique_ptr<MessageLayout> layout) {
    // Erasing first keeps a replaced key's old node and weight from staying counted.
    erase(key);
    const size_t weight = layout->weight();
    order_.push_front(Entry{key, std::move(layout), weight, 0});
    entries_.emplace(key, order_.begin());
    weight_ += weight;
    see(order_.front());
    trim();
    return order_.front().layout.get();
}

// Entries last used only in the old previous look now count as out of sight, so trim may drop
// them.
void LayoutCache::newSight() {
    ++sight_;
    sightCount_[1] = sightCount_[0];
    sightWeight_[1] = sightWeight_[0];
    sightCount_[0] = 0;
    sightWeight_[0] = 0;
    trim();
}

void LayoutCache::trim() {
    // The least recently used come from the oldest looks: at the first one in sight, all the
    // rest are too.
    while (!order_.empty() && sightOf(order_.back()) < 0 &&
           (sizeOutOfSight() > limits_.entries || weightOutOfSight() > limits_.weight)) {
        // The map entry goes first, while the node that last refers to still exists.
        const Entry& last = order_.back();
        weight_ -= last.weight;
        entries_.erase(last.key);
        order_.pop_back();
    }
}

void LayoutCache::erase(const LayoutKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    const Entry& entry = *it->second;
    if (const int sight = sightOf(entry); sight >= 0) {
        --sightCount_[sight];
        sightWeight_[sight] -= entry.weight;
    }
    weight_ -= entry.weight;
    order_.erase(it->second);
    entries_.erase(it);
}

void LayoutCache::clear() {
    entries_.clear();
    order_.clear();
    weight_ = 0;
    sightCount_[0] = sightCount_[1] = 0;
    sightWeight_[0] = sightWeight_[1] = 0;
}

}  // namespace quorvel::ui
