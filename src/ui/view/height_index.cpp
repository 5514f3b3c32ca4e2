#include "ui/view/height_index.h"

#include <bit>

namespace quorvel::ui {

namespace {

size_t lowbit(size_t k) {
    return k & (~k + 1);
}

}  // namespace

void HeightIndex::push_back(int64_t height) {
    heights_.push_back(height);
    // Node k covers (k - lowbit(k), k]: the new height plus the heights already summed there.
    const size_t k = heights_.size();
    tree_.push_back(height + top(k - 1) - top(k - lowbit(k)));
}

void HeightIndex::set(size_t i, int64_t height) {
    const int64_t delta = height - heights_[i];
    if (delta == 0) return;
    heights_[i] = height;
    for (size_t k = i + 1; k <= tree_.size(); k += lowbit(k)) tree_[k - 1] += delta;
}

int64_t HeightIndex::top(size_t i) const {
    int64_t sum = 0;
    for (size_t k = i; k > 0; k -= lowbit(k)) sum += tree_[k - 1];
    return sum;
}

size_t HeightIndex::index_at(int64_t y) const {
    if (y < 0) return 0;
    // Descend the tree: the largest k with top(k) <= y, so y falls in height k.
    size_t k = 0;
    int64_t below = 0;
    for (size_t step = std::bit_floor(tree_.size()); step > 0; step >>= 1) {
        const size_t next = k + step;
        if (next <= tree_.size() && below + tree_[next - 1] <= y) {
            k = next;
            below += tree_[next - 1];
        }
    }
    return k < heights_.size() ? k : heights_.size() - 1;
}

void HeightIndex::clear() {
    heights_.clear();
    tree_.clear();
}

}  // namespace quorvel::ui
