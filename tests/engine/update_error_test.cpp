/*
 * Checks the debug text of each UpdateError variant and how I/O errors compare for equality.
 */
#include <gtest/gtest.h>

#include "drelko_core/update_error.h"

namespace {

using drelko_core::FileError;
using drelko_core::PortError;
using drelko_core::UpdateError;

// A port error's text puts its code, kind and message in parentheses after IoError.
TEST(UpdateErrorDebugText, NamesTheVariantAndCarriesThePortErrorOfAnIoError) {
    const PortError port{PortError::Kind::Disconnected, 5, "Input/output error"};
    EXPECT_EQ(to_debug_text(UpdateError::connection_error()), "ConnectionError");
    EXPECT_EQ(to_debug_text(UpdateError::device_not_found()), "DeviceNotFoundError");
    EXPECT_EQ(to_debug_text(UpdateError::timeout()), "Timeout");
    EXPECT_EQ(to_debug_text(UpdateError::io_error(port)),
              "IoError(os error 5, kind Disconnected: Input/output error)");
}

// A code of 0 leaves out the os error part. A file error puts its operation first, turns each CRLF
// inside the message into a space and drops the trailing one.
TEST(UpdateErrorDebugText, IoErrorTextsNameCodeKindAndMessageOnOneLine) {
    struct Case {
        UpdateError error;
        const char* text;
    };
    using Kind = drelko_core::IoErrorKind;
    const Case cases[] = {
        {UpdateError::io_error(PortError{Kind::PermissionDenied, 13, "Permission denied"}),
         "IoError(os error 13, kind PermissionDenied: Permission denied)"},
        // A hang-up seen as end-of-file has no system error code, and none is made up.
        {UpdateError::io_error(
             PortError{Kind::Disconnected, 0, "the device hung up (end of file)"}),
         "IoError(kind Disconnected: the device hung up (end of file))"},
        // A file error says which file operation failed; Windows messages end in a line break
        // and a few span two lines.
        {UpdateError::io_error(FileError{"creating E:\\firmware.uf2", Kind::PermissionDenied, 5,
                                         "Access is denied.\r\nTry again.\r\n"}),
         "IoError(creating E:\\firmware.uf2: os error 5, kind PermissionDenied: Access is "
         "denied. Try again.)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_debug_text(c.error), c.text);
}

// Equality looks only at kind and code, so messages may differ. A port error never equals a file
// error with the same kind and code, nor a timeout.
TEST(UpdateErrorEquality, ComparesKindAndCodeOfTheSameSortOfIoError) {
    using Kind = drelko_core::IoErrorKind;
    const auto port = UpdateError::io_error(PortError{Kind::Disconnected, 5, "a"});
    EXPECT_EQ(port, UpdateError::io_error(PortError{Kind::Disconnected, 5, "b"}));
    EXPECT_NE(port, UpdateError::io_error(PortError{Kind::Disconnected, 6, "a"}));
    EXPECT_NE(port, UpdateError::io_error(FileError{"writing x", Kind::Disconnected, 5, "a"}));
    EXPECT_NE(port, UpdateError::timeout());
}

} // namespace
