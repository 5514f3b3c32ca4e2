#include "ui/app/quit_steps.h"

#include "core/log.h"
#include "core/mcp/program_servers.h"
#include "core/state/idle_save.h"
#include "ui/app/quit.h"

namespace quorvel::ui {

void addProgramQuitSteps(RunningTurns& turns) {
    // The turns stop first, so that the answers they store are written by the flush.
    addQuitStep([&turns] {
        if (!turns.stop_all_and_wait(QUIT_TURN_WAIT))
            log_err("[MACOS] Some chat turns did not stop in time");
    });
    addQuitStep([] { flush_unsaved(); });
    // Last: the servers get a moment to end by themselves, the conversations are safe by then.
    addQuitStep([] { mcp::stop_program_servers(); });
}

}  // namespace quorvel::ui
