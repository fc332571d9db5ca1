#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <QtGlobal>
#include <gtest/gtest.h>
#include <libserialport.h>

#include "library_messages.h"
#include "log_file.h"
#include "support/log_capture.h"

namespace {

class LibraryMessages : public ::testing::Test {
  protected:
    void SetUp() override { tessaloop::route_library_messages(); }
    void TearDown() override {
        sp_set_debug_handler(nullptr);
        qInstallMessageHandler(nullptr);
    }
    test_support::LogCapture log;
};

// A port name that makes the line "Building structure for port <name>.\n" `length`
// characters long, line end included.
std::string name_for_line_of(std::size_t length) {
    return std::string(length - std::string_view("Building structure for port .\n").size(), 'x');
}

// Each diagnostic line of the serial-port library becomes one trace record, whole, without its
// line end: a short line, lines of one character less than the handler's 512-character stack
// buffer, of its length and of one more, and one far longer.
TEST_F(LibraryMessages, SerialPortDiagnosticsArriveWholeAtTrace) {
    for (const std::string& name :
         {std::string("/dev/no-such-port"), name_for_line_of(511), name_for_line_of(512),
          name_for_line_of(513), std::string(3000, 'x')}) {
        SCOPED_TRACE(name.size());
        log.clear();
        sp_port* port = nullptr;
        EXPECT_NE(sp_get_port_by_name(name.c_str(), &port), SP_OK);

        const auto records = log.records("libserialport");
        const test_support::LogRecord building{spdlog::level::trace, "libserialport",
                                               "Building structure for port " + name + "."};
        EXPECT_NE(std::find(records.begin(), records.end(), building), records.end())
            << testing::PrintToString(log.texts());
        for (const auto& record : records) {
            EXPECT_EQ(record.level, spdlog::level::trace);
            EXPECT_FALSE(record.text.ends_with('\n')) << record.text;
        }
    }
}

// The library reports a failure to the handler between the failing system call and the return
// that hands its code over; a log write that fails meanwhile (a full disk) must not change the
// code the engine then reads.
TEST_F(LibraryMessages, AFailingLogWriteLeavesTheLibrarysErrorCode) {
    ASSERT_TRUE(tessaloop::start_logger("/dev/full"));
    sp_port* port = nullptr;
    ASSERT_EQ(sp_get_port_by_name("/dev/ptmx", &port), SP_OK);
    // A pseudo-terminal's master answers no modem-control request: opening it fails.
    EXPECT_EQ(sp_open(port, SP_MODE_READ_WRITE), SP_ERR_FAIL);
    EXPECT_EQ(sp_last_error_code(), ENOTTY);
    sp_free_port(port);
}

} // namespace
