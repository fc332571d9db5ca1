#include <gtest/gtest.h>

#include "drelko_core/update_error.h"

namespace {

using drelko_core::PortError;
using drelko_core::UpdateError;

TEST(UpdateErrorDebugText, NamesTheVariantAndCarriesThePortErrorOfAnIoError) {
    const PortError port{PortError::Kind::Disconnected, 5, "Input/output error"};
    EXPECT_EQ(to_debug_text(UpdateError::connection_error()), "ConnectionError");
    EXPECT_EQ(to_debug_text(UpdateError::device_not_found()), "DeviceNotFoundError");
    EXPECT_EQ(to_debug_text(UpdateError::timeout()), "Timeout");
    EXPECT_EQ(to_debug_text(UpdateError::io_error(port)),
              "IoError(os error 5, kind Disconnected: Input/output error)");
}

TEST(UpdateErrorDebugText, PortErrorTextNamesCodeKindAndMessage) {
    const PortError port{PortError::Kind::PermissionDenied, 13, "Permission denied"};
    EXPECT_EQ(port.debug_text(), "os error 13, kind PermissionDenied: Permission denied");
    EXPECT_EQ(to_debug_text(UpdateError::io_error(port)),
              "IoError(os error 13, kind PermissionDenied: Permission denied)");
}

} // namespace
