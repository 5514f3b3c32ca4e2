#include "platform/linux/xdg_url_opener.h"

#include "core/log.h"
#include "core/proc/detached.h"

namespace quorvel {

void XdgUrlOpener::open_url(const std::string& url) {
    // xdg-open reads a leading '-' as an option; no address we open starts with one.
    if (url.empty() || url.front() == '-') {
        log_err("[MACOS] Refusing to open {}", debug_quoted(url));
        return;
    }
    start_program({"xdg-open", url});
}

void XdgUrlOpener::start_program(const std::vector<std::string>& args) {
    if (auto started = start_detached(args); !started)
        log_err("[MACOS] Failed to open: {}", started.error());
}

}  // namespace quorvel
