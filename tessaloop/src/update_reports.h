#pragma once

#include <cstdint>

#include "drelko_core/update_progress.h"

namespace tessaloop {

// Everything the update worker reports: the board procedures' status, progress and busy state,
// and the worker's own stage, error and completion. In the program these are posts to the
// window (WindowReports); none of them waits for the window.
class UpdateReports : public drelko_core::UpdateProgress {
  public:
    virtual void set_stage(std::int32_t stage) = 0;
    // error_text = CONNECTION_ERROR_TEXT, then state Error.
    virtual void show_error() = 0;
    // state Done.
    virtual void set_done() = 0;
};

} // namespace tessaloop
