// Opening addresses and settings pages on a Linux desktop: xdg-open, started detached.
#pragma once

#include "core/platform.h"

namespace quorvel {

/// Runs `xdg-open URL` (or the given program) without waiting; failures are logged with the
/// tag "[MACOS]" and otherwise ignored.
class XdgUrlOpener final : public UrlOpener {
  public:
    void open_url(const std::string& url) override;
    void start_program(const std::vector<std::string>& args) override;
};

}  // namespace quorvel
