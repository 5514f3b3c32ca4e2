#include "ui/view/LayoutCache.h"

namespace quorvel::ui {

MessageLayout* LayoutCache::find(const LayoutKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->layout.get();
}

MessageLayout* LayoutCache::insert(const LayoutKey& key, std::unique_ptr<MessageLayout> layout) {
    erase(key);
    const size_t weight = layout->weight();
    order_.push_front(Entry{key, std::move(layout), weight});
    entries_.emplace(key, order_.begin());
    weight_ += weight;
    trim();
    return order_.front().layout.get();
}

void LayoutCache::trim() {
    while (order_.size() > 1 && (order_.size() > limits_.entries || weight_ > limits_.weight)) {
        const Entry& last = order_.back();
        weight_ -= last.weight;
        entries_.erase(last.key);
        order_.pop_back();
    }
}

void LayoutCache::erase(const LayoutKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    weight_ -= it->second->weight;
    order_.erase(it->second);
    entries_.erase(it);
}

void LayoutCache::clear() {
    entries_.clear();
    order_.clear();
    weight_ = 0;
}

}  // namespace quorvel::ui
