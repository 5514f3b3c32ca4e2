#include "core/state/versions.h"

#include <algorithm>
#include <iterator>

namespace quorvel {
namespace {

// Every version of a place, the shown one (`head` and what follows it) at its position.
std::vector<MessageVersion> all_versions(std::vector<Message> shown) {
    Message& head = shown.front();
    std::vector<MessageVersion> all = std::move(head.versions);
    const size_t at = std::min<size_t>(head.version_index, all.size());
    head.versions.clear();
    head.version_index = 0;
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), MessageVersion{std::move(shown)});
    return all;
}

}  // namespace

std::vector<Message> take_from(std::vector<Message>& messages, size_t index) {
    if (index >= messages.size()) return {};
    std::vector<Message> taken(
        std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(index)),
        std::make_move_iterator(messages.end()));
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(index), messages.end());
    return taken;
}

void supersede(Message& head, std::vector<Message> replaced, KeepReplaced keep) {
    if (replaced.empty()) return;
    Message& old = replaced.front();
    if (keep == KeepReplaced::No) {
        head.versions = std::move(old.versions);
        head.version_index =
            std::min<uint32_t>(old.version_index, static_cast<uint32_t>(head.versions.size()));
        return;
    }
    head.versions = all_versions(std::move(replaced));
    head.version_index = static_cast<uint32_t>(head.versions.size());
}

size_t version_count(const Message& message) {
    return message.versions.size() + 1;
}

bool show_version(std::vector<Message>& messages, size_t index, size_t version) {
    if (index >= messages.size() || version >= version_count(messages[index])) return false;
    if (version == std::min<size_t>(messages[index].version_index, messages[index].versions.size()))
        return true;
    std::vector<MessageVersion> all = all_versions(take_from(messages, index));
    std::vector<Message> chosen = std::move(all[version].messages);
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(version));
    chosen.front().versions = std::move(all);
    chosen.front().version_index = static_cast<uint32_t>(version);
    std::move(chosen.begin(), chosen.end(), std::back_inserter(messages));
    return true;
}

void settle_versions(Message& message) {
    std::erase_if(message.versions, [](const MessageVersion& v) { return v.messages.empty(); });
    for (MessageVersion& version : message.versions)
        for (Message& m : version.messages) settle_versions(m);
    message.version_index =
        std::min<uint32_t>(message.version_index, static_cast<uint32_t>(message.versions.size()));
}

}  // namespace quorvel
